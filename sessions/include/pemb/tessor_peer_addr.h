/*
 * Which configured server names an incoming connection's peer address: literal
 * addresses compared as addresses ("::ffff:192.0.2.1" is "192.0.2.1"), host names by
 * every address they resolve to.
 *
 * Host names are resolved all at once on helper threads and waited for within a bound,
 * so a dead name server never stalls the caller's event loop for long; a lookup that
 * misses the bound keeps running and its answer is cached for the next connection.
 * Answers are cached for a short while.
 *
 * Not for: the sockets (mgr_callhome.h), profiles (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_PEER_ADDR_H
#define VELORIN_PEMB_TESSOR_PEER_ADDR_H

#include <stdbool.h>

#include <string>
#include <vector>

#include "pemb/pemb_export.h"

/* The longest wait for host-name answers in one match, milliseconds. */
#define PEER_ADDR_RESOLVE_BUDGET_MS 1500

/* TRUE when 'text' is a literal IPv4 or IPv6 address ("[...]" and a zone allowed). */
PEMB_EXPORT bool peer_addr_is_literal(const char *text);
/* TRUE when both are literal addresses of the same address. */
PEMB_EXPORT bool peer_addr_same(const char *a, const char *b);
/* The index of the configured server that 'peer' belongs to, or -1: first any entry
 * whose text equals the peer or that is the same literal address (in order), then any
 * host name one of whose addresses is the peer (in order). Names not answered within
 * 'budget_ms' count as no match. */
PEMB_EXPORT int peer_addr_find(const std::vector<std::string> &configured, const char *peer,
                               int budget_ms);

/* How host names are resolved: fills 'out' with the name's addresses as text; FALSE
 * when it has none. May block; it runs on a helper thread. NULL restores getaddrinfo. */
typedef bool (*peer_addr_resolve_fn_t)(const std::string &name, std::vector<std::string> *out);
PEMB_EXPORT void peer_addr_set_resolver(peer_addr_resolve_fn_t fn);
/* Forget every cached answer (lookups still running are left to finish). */
PEMB_EXPORT void peer_addr_clear_cache(void);

#endif
