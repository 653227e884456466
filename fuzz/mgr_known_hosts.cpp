// Fuzz target: known_hosts text as a user's file may hold it (plain, hashed and bracketed
// names, wildcards, negation, markers, broken base64), checked for a few hosts. A result
// that names a line must name one the text has.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ssh/known_hosts.h"

namespace {

struct Probe {
    const char *host;
    uint16_t port;
    const char *type;
    const char *key;
};

// Hosts and keys the seed corpus names, so the fuzzer starts from lines that match.
const Probe kProbes[] = {
    {"plain.example", 22, "ssh-ed25519", "key-one-bytes"},
    {"10.0.0.1", 830, "ecdsa-sha2-nistp256", "key-one-bytes"},
    {"a.wild.example", 22, "ssh-rsa", "key-two-bytes"},
    {"hashed.example", 830, "ssh-ed25519", "key-one-bytes"},
    {"::1", 2022, "ssh-ed25519", "revoked-key"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint32_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    for (const Probe &p : kProbes) {
        std::istringstream in(text);
        mgr::HostKeyResult r = mgr::known_hosts_check_lines(in, p.host, p.port, p.type, p.key);
        if (r.check == mgr::HostKeyCheck::NotFound) {
            if (r.line != 0) abort();
        } else if (r.line == 0 || r.line > lines) {
            abort();
        }
    }
    // What base64 decoding gives back encodes and decodes to the same bytes (surrounding
    // blanks decode to nothing, which is no key).
    std::string blob, again;
    if (mgr::base64_decode(text, blob) && !blob.empty() &&
        (!mgr::base64_decode(mgr::base64_encode(blob), again) || again != blob)) {
        abort();
    }
    return 0;
}
