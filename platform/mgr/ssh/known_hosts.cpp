// OpenSSH known_hosts reading and appending (format of sshd(8) "SSH_KNOWN_HOSTS FILE
// FORMAT"): markers, host patterns, key type, base64 key, comment.

#include "ssh/known_hosts.h"

#include "qorv/atomic_file.h"
#include "qorv/qorvmod.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace mgr {

namespace {

// Empty pieces are kept, so the result has one more element than there are separators:
// "|1|salt|hash" gives four parts with an empty first one, and an empty string gives one empty
// part. hashed_match counts on this, and hosts_match has to skip the empties.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Runs of blanks or tabs count as one separator and no field is ever empty; a blank line yields an
// empty vector. A carriage return at the end of a line is dropped as white space too.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

// "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool hashed_match(const std::string &pattern, const std::string &name) {
    auto parts = split(pattern, '|');
    if (parts.size() != 4 || !parts[0].empty() || parts[1] != "1") return false;
    std::string salt, hash;
    if (!base64_decode(parts[2], salt) || !base64_decode(parts[3], hash)) return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
             reinterpret_cast<const unsigned char *>(name.data()), name.size(), md,
             &mdlen) == nullptr) {
        return false;
    }
    // The length is compared first so that memcmp never reads past a decoded hash shorter than the
    // digest.
    return hash.size() == mdlen && std::memcmp(hash.data(), md, mdlen) == 0;
}

// OpenSSH host patterns: '*' and '?' are wildcards, everything else (brackets of
// "[host]:port" included) is literal. Iterative, going back only to the last '*': time
// stays linear in the pattern times the name, whatever the file holds.
bool wild_match(const char *pat, const char *s) {
    // star is the last '*' seen and resume the place in the name up to which it has swallowed
    // text. For "a*bc" against "abbc" the star first takes nothing, 'c' fails on the second 'b',
    // resume moves one on, and "bc" then matches the rest.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*s != 0) {
        if (*pat == '*') {
            star = pat++;
            resume = s;
        } else if (*pat != 0 && (*pat == '?' || *pat == *s)) {
            ++pat;
            ++s;
        } else if (star != nullptr) {
            pat = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    return *pat == 0;
}

// Comma list of patterns: a match on a negated pattern rules the line out.
bool hosts_match(const std::string &patterns, const std::string &name) {
    // A hashed entry fills the whole host field with one name, so it is tested before the comma
    // split and knows neither wildcards nor negation.
    if (!patterns.empty() && patterns[0] == '|') return hashed_match(patterns, name);
    bool matched = false;
    for (const std::string &pat : split(patterns, ',')) {
        if (pat.empty()) continue;
        bool negate = pat[0] == '!';
        std::string p = negate ? pat.substr(1) : pat;
        if (wild_match(p.c_str(), name.c_str())) {
            // Returning here makes negation win wherever it stands in the list; a positive match
            // is only noted, since a later "!" pattern may still cancel it.
            if (negate) return false;
            matched = true;
        }
    }
    return matched;
}

}  // namespace

std::string base64_encode(const std::string &in) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating
    // NUL: 20 bytes need 28 + 1. The resize below cuts the NUL off.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(in.data()),
                            static_cast<int>(in.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool base64_decode(const std::string &in, std::string &out) {
    // The size limit keeps the cast to int below in range. On a false return the content of 'out'
    // is not to be used.
    if (in.empty() || in.size() % 4 != 0 || in.size() > INT_MAX / 2) return false;
    out.assign(3 * in.size() / 4 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(in.data()),
                            static_cast<int>(in.size()));
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (in.size() >= 1 && in[in.size() - 1] == '=') --len;
    // "QQ==" decodes to 3 bytes, and its two padding characters bring the length down to the 1
    // real byte.
    if (in.size() >= 2 && in[in.size() - 2] == '=') --len;
    out.resize(len);
    return true;
}

std::string known_hosts_path() {
    const char *home = reinterpret_cast<const char *>(qorvmod_get_home());
    // The empty path is a usable result: known_hosts_check then finds nothing, and known_hosts_add
    // refuses with its own message.
    if (home == nullptr || home[0] == 0) return {};
    return std::string(home) + "/.ssh/known_hosts";
}

std::string known_hosts_name(const std::string &host, uint16_t port) {
    // Port 0 stands for a peer without a fixed port and shares the bare name with port 22; port
    // 830 gives "[host]:830".
    if (port == 22 || port == 0) return host;
    return "[" + host + "]:" + std::to_string(port);
}

HostKeyResult known_hosts_check(const std::string &path, const std::string &host,
                                uint16_t port, const std::string &keytype,
                                const std::string &key) {
    std::ifstream in(path);
    if (!in) return {};
    return known_hosts_check_lines(in, host, port, keytype, key);
}

HostKeyResult known_hosts_check_lines(std::istream &in, const std::string &host, uint16_t port,
                                      const std::string &keytype, const std::string &key) {
    HostKeyResult result;
    std::string name = known_hosts_name(host, port);
    std::string line;
    uint32_t lineno = 0;
    // Kept apart from the result, because a host may have several keys of one type and a later
    // line can still match.
    uint32_t mismatch_line = 0;
    while (std::getline(in, line)) {
        ++lineno;
        auto f = fields(line);
        if (f.empty() || f[0][0] == '#') continue;
        bool revoked = false;
        if (f[0][0] == '@') {
            if (f[0] == "@revoked") {
                revoked = true;
            } else {
                continue;  // @cert-authority: certificates are not used here
            }
            // With the marker gone, host patterns, key type and key sit at 0, 1 and 2 as on an
            // unmarked line.
            f.erase(f.begin());
        }
        if (f.size() < 3) continue;
        std::string blob;
        if (!base64_decode(f[2], blob)) continue;
        if (revoked) {
            // Only the key is compared, so a revoked key is refused whatever hosts its line names.
            if (blob == key) return {HostKeyCheck::Revoked, lineno, 0, {}};
            continue;
        }
        if (!hosts_match(f[0], name)) continue;
        if (f[1] != keytype) {  // another key type of the same host
            if (result.other_line == 0) {
                result.other_line = lineno;
                result.other_type = f[1];
            }
            continue;
        }
        if (blob == key) {
            // The loop goes on after a match, since a @revoked line further down must still
            // overrule it.
            result.check = HostKeyCheck::Match;
            result.line = lineno;
        } else if (mismatch_line == 0) {
            mismatch_line = lineno;
        }
    }
    if (result.check == HostKeyCheck::Match) return result;
    if (mismatch_line != 0) return {HostKeyCheck::Mismatch, mismatch_line, 0, {}};
    // Still NotFound here, possibly with the line and type of another key of the host for the
    // caller to report.
    return result;
}

bool known_hosts_add(const std::string &path, const std::string &host, uint16_t port,
                     const std::string &keytype, const std::string &key, std::string &error) {
    if (path.empty()) {
        error = "no home directory for the known hosts file";
        return false;
    }
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path.substr(0, slash);
        // Only the last directory is made, private to the user; that it already exists is the
        // normal case.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            content = ss.str();
        }
    }
    // Without this, the new entry would be glued to an unfinished last line and both would be
    // lost.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += known_hosts_name(host, port) + " " + keytype + " " + base64_encode(key) + "\n";

    // Replaced whole through the core library's atomic writer: a crash mid-write never
    // loses the hosts already trusted, and a linked file keeps its link.
    qorv::AtomicFile file;
    if (file.begin(path) != STATUS_OK || !file.write(content) || file.commit() != STATUS_OK) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace mgr
