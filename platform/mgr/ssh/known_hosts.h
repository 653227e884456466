// SSH host-key checking against an OpenSSH known_hosts file.
//
// Reads the file ourselves (plain and hashed host names, "[host]:port" for ports other
// than 22, comma lists, wildcards, negation, @revoked) so a changed key can be reported
// with the file and the line that holds the old one. New hosts are appended with an
// atomic rewrite (temporary file + rename).

#ifndef VELORIN_MGR_SSH_KNOWN_HOSTS_H
#define VELORIN_MGR_SSH_KNOWN_HOSTS_H

#include <cstdint>
#include <istream>
#include <string>

namespace mgr {

enum class HostKeyCheck { Match, NotFound, Mismatch, Revoked };

struct HostKeyResult {
    HostKeyCheck check = HostKeyCheck::NotFound;
    uint32_t line = 0;  // line of the conflicting (or matching) entry
    // NotFound: the first entry of the host with a key of another type (0: none), and
    // that type as the file names it ("ssh-ed25519").
    uint32_t other_line = 0;
    std::string other_type;
};

// The per-user file: $HOME/.ssh/known_hosts (empty when HOME is not set).
std::string known_hosts_path();

// Name as known_hosts writes it: "host" for port 22, else "[host]:port".
std::string known_hosts_name(const std::string &host, uint16_t port);

// Checks 'key' (raw blob) of type 'keytype' (e.g. "ssh-ed25519") for host and port.
// A missing file means NotFound.
HostKeyResult known_hosts_check(const std::string &path, const std::string &host,
                                uint16_t port, const std::string &keytype,
                                const std::string &key);

// The same check over the text of a known_hosts file.
HostKeyResult known_hosts_check_lines(std::istream &in, const std::string &host, uint16_t port,
                                      const std::string &keytype, const std::string &key);

// Appends an entry; false with 'error' set when the file cannot be written.
bool known_hosts_add(const std::string &path, const std::string &host, uint16_t port,
                     const std::string &keytype, const std::string &key, std::string &error);

std::string base64_encode(const std::string &in);
bool base64_decode(const std::string &in, std::string &out);

}  // namespace mgr

#endif
