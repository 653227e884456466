// known_hosts reading and writing, the reply XML reader's limits, the session record's
// vocabularies.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "qorv/ses.h"
#include "rpc/xml_reader.h"
#include "ssh/known_hosts.h"
#include <gtest/gtest.h>

namespace {

using mgr::HostKeyCheck;

// Tests three separate parts of the manager: known_hosts lookup and appending, the incremental XML
// reader, and the session record's names and defaults. The known_hosts tests write a real file
// through KnownHostsFile and pass its path to the code under test; hashed_name builds the hashed
// form of a host field, which is |1|, the salt, and an HMAC-SHA1 of the name keyed with that salt,
// both in base64. The XML test drives each reader through feed and then finish, and frees the tree
// it gets. The session test works on a record of its own and on plain lookup functions.
std::string hashed_name(const std::string &salt, const std::string &name) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char *>(name.data()), name.size(), md, &len);
    // Only the len bytes that HMAC wrote are encoded, 20 for SHA-1; the rest of md is
    // uninitialised.
    return "|1|" + mgr::base64_encode(salt) + "|" +
           mgr::base64_encode(std::string(reinterpret_cast<char *>(md), len));
}

// A known_hosts file that lives as long as the object: the constructor writes the text and the
// destructor deletes the file.
struct KnownHostsFile {
    std::string path;
    explicit KnownHostsFile(const std::string &text) {
        char tmpl[] = "/tmp/velorin-kh-XXXXXX";
        // mkstemp creates the file and replaces the X characters in tmpl, so tmpl must be a
        // writable array and path can be taken from it only afterwards.
        int fd = mkstemp(tmpl);
        ::close(fd);
        path = tmpl;
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before a lookup opens it.
        std::ofstream(path) << text;
    }
    ~KnownHostsFile() { std::remove(path.c_str()); }
};

TEST(KnownHosts, Lookups) {
    const std::string key = "key-one-bytes", other = "key-two-bytes";
    const std::string k64 = mgr::base64_encode(key), o64 = mgr::base64_encode(other);
    KnownHostsFile f("# comment\n"
                     "\n"
                     "plain.example,10.0.0.1 ssh-ed25519 " + k64 + " a comment\n"
                     "[ported.example]:2022 ssh-ed25519 " + k64 + "\n"
                     "*.wild.example,!bad.wild.example ssh-ed25519 " + k64 + "\n"
                     + hashed_name("saltsaltsaltsaltsalt", "[hashed.example]:830") + " ecdsa-sha2-nistp256 " + k64 + "\n"
                     "changed.example ssh-ed25519 " + o64 + "\n"
                     "@revoked * ssh-ed25519 " + mgr::base64_encode("revoked-key") + "\n"
                     "@cert-authority *.example ssh-ed25519 " + o64 + "\n"
                     // many wildcards that almost match: must not take exponential time
                     + [] { std::string p; for (int i = 0; i < 30; ++i) p += "*a"; return p; }() +
                     "*c ssh-ed25519 " + k64 + "\n");
    // Sixty letters a satisfy the thirty "*a" parts of the last pattern in a huge number of ways,
    // and each fails only at the final c. A matcher that tried them all would not finish.
    const std::string long_name(60, 'a');
    // One lookup and its expected result. Rows that leave out the last two members also assert
    // that no entry of another key type is reported.
    struct Case {
        const char *host;
        uint16_t port;
        const char *type;
        std::string key;
        HostKeyCheck want;
        uint32_t line;
        uint32_t other = 0;   // the host's entry with a key of another type, and that type
        const char *other_type = "";
    };
    const Case cases[] = {
        {"plain.example", 22, "ssh-ed25519", key, HostKeyCheck::Match, 3},
        {"10.0.0.1", 22, "ssh-ed25519", key, HostKeyCheck::Match, 3},
        {"plain.example", 830, "ssh-ed25519", key, HostKeyCheck::NotFound, 0},  // other port
        {"ported.example", 2022, "ssh-ed25519", key, HostKeyCheck::Match, 4},
        {"a.wild.example", 22, "ssh-ed25519", key, HostKeyCheck::Match, 5},
        {"bad.wild.example", 22, "ssh-ed25519", key, HostKeyCheck::NotFound, 0},
        {"hashed.example", 830, "ecdsa-sha2-nistp256", key, HostKeyCheck::Match, 6},
        {"hashed.example", 830, "ecdsa-sha2-nistp256", other, HostKeyCheck::Mismatch, 6},
        {"changed.example", 22, "ssh-ed25519", key, HostKeyCheck::Mismatch, 7},
        {"changed.example", 22, "ecdsa-sha2-nistp256", key, HostKeyCheck::NotFound, 0, 7,
         "ssh-ed25519"},  // new type
        {"hashed.example", 830, "ssh-ed25519", key, HostKeyCheck::NotFound, 0, 6,
         "ecdsa-sha2-nistp256"},
        {"anything", 22, "ssh-ed25519", "revoked-key", HostKeyCheck::Revoked, 8},
        {long_name.c_str(), 22, "ssh-ed25519", key, HostKeyCheck::NotFound, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        mgr::HostKeyResult r = mgr::known_hosts_check(f.path, c.host, c.port, c.type, c.key);
        EXPECT_EQ(r.check, c.want);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.other_line, c.other);
        EXPECT_EQ(r.other_type, c.other_type);
    }
    // A file that does not exist counts as an unknown host, not as a failure of its own.
    EXPECT_EQ(mgr::known_hosts_check("/tmp/velorin-no-such-kh", "h", 22, "ssh-ed25519", key).check,
              HostKeyCheck::NotFound);
}

TEST(KnownHosts, AddThenMatch) {
    KnownHostsFile f("old.example ssh-ed25519 " + mgr::base64_encode("k") + "");  // no final newline
    std::string err;
    // The key starts with a zero byte, so its length of 5 is given explicitly; built from the bare
    // literal, the string would be empty.
    ASSERT_TRUE(mgr::known_hosts_add(f.path, "127.0.0.1", 830, "ssh-ed25519", std::string("\x00\x01key", 5), err)) << err;
    mgr::HostKeyResult r = mgr::known_hosts_check(f.path, "127.0.0.1", 830, "ssh-ed25519", std::string("\x00\x01key", 5));
    EXPECT_EQ(r.check, HostKeyCheck::Match);
    EXPECT_EQ(r.line, 2u);
    std::ifstream in(f.path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The old entry must be unchanged apart from the newline it lacked; aw== is base64 for the
    // single byte k.
    EXPECT_EQ(ss.str().substr(0, ss.str().find('\n') + 1), "old.example ssh-ed25519 aw==\n");
    // Nothing can be created under /proc, so the add must fail, and its error text has to name the
    // path.
    EXPECT_FALSE(mgr::known_hosts_add("/proc/velorin/known_hosts", "h", 22, "ssh-ed25519", "k", err));
    EXPECT_NE(err.find("/proc/velorin"), std::string::npos);
}

TEST(XmlReader, LimitsAndHostileInput) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The refused rows are a mismatched end tag, a DTD with an entity, a second root element,
    // empty input, a run of bare "<", and nesting that goes past kMaxDepth.
    const Case cases[] = {
        {"<a xmlns=\"urn:x\" xmlns:p=\"urn:p\" p:at=\"1\"><b>t&amp;t</b><![CDATA[<raw>]]></a>", true},
        {"<a><b></a>", false},
        {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", false},
        {"<a/><b/>", false},
        {"", false},
        {std::string(2000, '<'), false},
        {[] {
             std::string deep;
             for (int i = 0; i < mgr::XmlReader::kMaxDepth + 1; ++i) deep += "<d>";
             return deep;
         }(),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        mgr::XmlReader rd;
        status_t res = 0;
        // fed in small pieces, as a transport would
        for (size_t i = 0; i < c.text.size() && res == 0; i += 7) {
            // The 10 bytes of "<a><b></a>" arrive as "<a><b><" and "/a>", so the reader has to
            // keep a half-read tag between calls. Empty text is never fed at all, which leaves its
            // refusal to finish.
            res = rd.feed(c.text.data() + i, std::min<size_t>(7, c.text.size() - i));
        }
        // Stays null when a feed is refused, as finish is then skipped; the mgr_xml_free below is
        // called in that case too.
        mgr_xml_node_t *root = nullptr;
        if (res == 0) res = rd.finish(&root);
        EXPECT_EQ(res == 0, c.ok) << rd.error();
        if (!c.ok) {
            EXPECT_FALSE(rd.error().empty());
        }
        if (c.ok) {
            ASSERT_NE(root, nullptr);
            // Element b has no prefix, so it is found under the default namespace urn:x declared
            // on its parent. The attribute is looked up by the URI urn:p, not by its prefix.
            mgr_xml_node_t *b = mgr_xml_find_child(root, reinterpret_cast<const xmlChar *>("urn:x"),
                                                   reinterpret_cast<const xmlChar *>("b"));
            ASSERT_NE(b, nullptr);
            EXPECT_STREQ(reinterpret_cast<const char *>(b->text), "t&t");
            EXPECT_STREQ(reinterpret_cast<const char *>(
                             mgr_xml_get_attr(root, reinterpret_cast<const xmlChar *>("urn:p"),
                                              reinterpret_cast<const xmlChar *>("at"))),
                         "1");
            // Counts the elements a and b; the character data, the CDATA section and the
            // attributes add nothing.
            EXPECT_EQ(mgr_xml_count(root), 2u);
        }
        mgr_xml_free(root);
    }
}

TEST(SessionRecord, Vocabularies) {
    const std::pair<ses_transport_t, const char *> names[] = {
        {SES_TRANSPORT_SSH, "ssh"},      {SES_TRANSPORT_TLS, "tls"},   {SES_TRANSPORT_TCP, "tcp"},
        {SES_TRANSPORT_TCP_DIRECT, "tcp-qorv"}, {SES_TRANSPORT_HTTP, "http"}, {SES_TRANSPORT_COAP, "coap"},
        {SES_TRANSPORT_NETCONF_TLS, "netconf-tls"},
    };
    for (auto &n : names) {
        EXPECT_STREQ(reinterpret_cast<const char *>(ses_get_transport_name(n.first)), n.second);
        // Starts at a value other than 0, so the check below proves that the call wrote its
        // status.
        status_t res = 99;
        EXPECT_EQ(ses_get_transport_enum(reinterpret_cast<const xmlChar *>(n.second), &res), n.first);
        EXPECT_EQ(res, 0);
    }
    status_t res = 0;
    // An unknown name gives the NONE value together with a nonzero status, so a caller can tell it
    // from a real transport.
    EXPECT_EQ(ses_get_transport_enum(reinterpret_cast<const xmlChar *>("carrier-pigeon"), &res), SES_TRANSPORT_NONE);
    EXPECT_EQ(res, 258);
    // The value 3 is cast in because it stands for a transport without a YANG name; the answer is
    // null, so callers must check before using it.
    EXPECT_EQ(ses_get_transport_yang_name(static_cast<ses_transport_t>(3)), nullptr);
    EXPECT_TRUE(qorv_protocol_is_netconf(QORV_PROTO_NETCONF10));
    EXPECT_TRUE(qorv_protocol_is_netconf(QORV_PROTO_NETCONF11));
    EXPECT_FALSE(qorv_protocol_is_netconf(QORV_PROTO_RESTCONF));

    ses_cb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    // A new record already has an entry point, before anyone sets one.
    EXPECT_STREQ(reinterpret_cast<const char *>(ses_get_entry_point(scb)), "/restconf");
    EXPECT_EQ(ses_set_entry_point(scb, reinterpret_cast<const xmlChar *>("/top/restconf")), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(ses_get_entry_point(scb)), "/top/restconf");
    // A null record is answered with a status and is not dereferenced.
    EXPECT_EQ(ses_set_entry_point(nullptr, nullptr), 2);
    EXPECT_EQ(ses_get_msg_encoding(scb), 1);
    EXPECT_FALSE(ses_msgs_queued(scb));
    ses_free_scb(scb);
    // Freeing null must do nothing, so cleanup code may call it without a check.
    ses_free_scb(nullptr);
}

}  // namespace
