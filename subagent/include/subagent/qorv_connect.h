/*
 * The fixed texts of the qorv-connect hello that a front end's transport writes to the
 * management server before any client byte: the element's namespace, the access code the
 * server expects, and the end-of-message marker that closes the hello and every request
 * body relayed with a known length.
 * Shared by the transport and the management-server test peer, so the two cannot drift.
 */
#ifndef VELORIN_SUBAGENT_QORV_CONNECT_H
#define VELORIN_SUBAGENT_QORV_CONNECT_H

#define QORV_CONNECT_NAMESPACE "urn:velorin:params:xml:ns:qorv-connect"
#define QORV_CONNECT_MAGIC \
    "k2r7m4qp9w3zt8vn6bh1cj5xd0fs7gl3yr9pk2mw8qt4vz6nb1hc5jx7ds0fg3lP9ra2"
#define QORV_CONNECT_MARKER "]]>]]>"
#define QORV_CONNECT_MARKER_LEN 6

#endif
