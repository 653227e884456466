// The qorv-connect hello of every front end, read by the management-server test peer:
// exact bytes, an XML parse with the right namespace and access code, and values holding
// quotes, ampersands and angle brackets read back exactly as the environment gave them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "subagent/qorv_connect.h"
#include "subsys_fixture.h"
#include "subsys_internal.h"

namespace {

using stest::EnvGuard;
using stest::PeerWorld;

// Runs the front ends against a live test peer and compares the hello it received, first byte for
// byte and then attribute by attribute as an XML parser sees it. A case sets its environment, runs
// one front end or connector, and waits for the peer to report the ended connection. The expected
// bytes are put together from the shared opening, magic and closing pieces plus the part special
// to that front end. A second test makes hellos that must be refused and checks that the peer got
// no bytes.
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qorv-connect xmlns=\"" +
                         std::string(QORV_CONNECT_NAMESPACE) + "\" version=\"1\" ";
const std::string magic = "magic=\"" + std::string(QORV_CONNECT_MAGIC) + "\" ";
// "]]>]]>" is the NETCONF 1.0 end-of-message mark that follows the XML.
const std::string tail = " />\n]]>]]>";

// Offers no request bytes, and drop_output accepts whatever it is handed, so the hello is all the
// peer has to receive.
int no_input(char *, int) { return 0; }
status_t drop_output(const char *, size_t) { return STATUS_OK; }

// Runs a front end to its end; the peer closes right after the hello.
int run_front_end(int protocol) {
    // Without arguments there is no trace; the refusal test calls the function itself because it
    // needs one.
    return run_subsystem_full(protocol, 0, 0, nullptr, nullptr, no_input, drop_output, 0);
}

struct HelloCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    // Gets the world because some cases need the server id or the peer's TCP port, which exist
    // only once the peer is running.
    std::function<status_t(PeerWorld &)> run;  // 0 when the front end ended cleanly
    std::string bytes;                          // the hello as the peer must get it
    // A value of "<absent>" means that the parsed hello must not have the attribute.
    std::vector<std::pair<std::string, std::string>> attrs;  // read back by the parser
};

status_t as_status(int rc) { return rc == 0 ? STATUS_OK : STATUS_OPERATION_FAILED; }

TEST(SubsysHello, EachFrontEndSendsItsExactHello) {
    // Holds the characters that must be escaped inside an attribute: x="1"&y=<2> goes out as
    // x=&quot;1&quot;&amp;y=&lt;2&gt; and must parse back to the original.
    const std::string uri = "/restconf/data/a:b?x=\"1\"&y=<2>&z";
    const std::string etag = "W/\"xyzzy\", \"r2d2\"";
    // The first user name tries to end its attribute and add one called evil. Its quotes go out as
    // &quot;, so the parser finds no such attribute. In the YANG-API case an empty content type is
    // sent as "none", just like the headers that are not set; a missing length becomes "0", and a
    // missing message id is left out altogether.
    const HelloCase cases[] = {
        {"RESTCONF with every header",
         {{"REMOTE_ADDR", "192.0.2.7"}, {"REQUEST_URI", uri}, {"REQUEST_METHOD", "PUT"},
          {"REMOTE_USER", "ann\" evil=\"1"}, {"CONTENT_TYPE", "application/yang-data+xml"},
          {"CONTENT_LENGTH", "0"}, {"HTTP_IF_MATCH", etag}, {"HTTP_IF_NONE_MATCH", "\"a&b\""},
          {"HTTP_IF_MODIFIED_SINCE", "Mon, 1 Jan 2024"}, {"HTTP_IF_UNMODIFIED_SINCE", "Tue"},
          {"HTTP_ACCEPT", "application/yang-data+json"}, {"HTTP_MESSAGE_ID", "m<1>"},
          {"SERVER_ADDR", "192.0.2.1"}, {"SERVER_PORT", "443"}},
         [](PeerWorld &) { return as_status(run_front_end(6)); },
         decl + "user=\"ann&quot; evil=&quot;1\" address=\"192.0.2.7\" " + magic +
             "transport=\"netconf-http\" protocol=\"restconf\" method=\"PUT\" "
             "uri=\"/restconf/data/a:b?x=&quot;1&quot;&amp;y=&lt;2&gt;&amp;z\" "
             "type=\"application/yang-data+xml\" length=\"0\" since=\"Mon, 1 Jan 2024\" "
             "accept=\"application/yang-data+json\" match=\"W/&quot;xyzzy&quot;, &quot;r2d2&quot;\" "
             "nomatch=\"&quot;a&amp;b&quot;\" nosince=\"Tue\" message-id=\"m&lt;1&gt;\"" + tail,
         {{"user", "ann\" evil=\"1"}, {"uri", uri}, {"match", etag}, {"nomatch", "\"a&b\""},
          {"message-id", "m<1>"}, {"evil", "<absent>"}}},
        {"YANG-API without optional headers",
         {{"REMOTE_ADDR", "2001:db8::5"}, {"REQUEST_URI", "/api"}, {"REQUEST_METHOD", "GET"},
          {"REMOTE_USER", "bob"}, {"CONTENT_TYPE", ""}, {"SERVER_ADDR", "::1"},
          {"SERVER_PORT", "80"}},
         [](PeerWorld &) { return as_status(run_front_end(2)); },
         decl + "user=\"bob\" address=\"2001:db8::5\" " + magic +
             "transport=\"netconf-http\" protocol=\"restapi\" method=\"GET\" uri=\"/api\" "
             "type=\"none\" length=\"0\" since=\"none\" accept=\"none\" match=\"none\" "
             "nomatch=\"none\" nosince=\"none\"" + tail,
         {{"type", "none"}, {"length", "0"}, {"message-id", "<absent>"}}},
        {"NETCONF over SSH, four fields",
         {{"USER", "carol"}, {"SSH_CONNECTION", "198.51.100.9 51000 203.0.113.4 830"}},
         [](PeerWorld &) { return as_status(run_front_end(1)); },
         decl + "user=\"carol\" address=\"198.51.100.9\" " + magic +
             "protocol=\"netconf\" transport=\"ssh\" port=\"830\"" + tail,
         {{"port", "830"}}},
        {"NETCONF over SSH, two fields (port from the second)",
         {{"USER", "dave"}, {"SSH_CONNECTION", "198.51.100.9 2022"}},
         // No server address, so the map is skipped: the block is given the id itself.
         [](PeerWorld &w) {
             std::unique_ptr<subsys_cb_t> cb(new subsys_cb_t);
             init_subsys_cb(cb.get());
             cb->protocol = 1;
             // Reads USER and SSH_CONNECTION, which the loop has set by the time this runs. With
             // two fields it leaves the server address null, and the id set below takes the place
             // of a map lookup.
             status_t res = get_ssh_parms(cb.get());
             EXPECT_EQ(cb->server_address, nullptr);
             cb->srid = strdup(w.srid().c_str());
             // Each step runs only if the one before succeeded, and the first failure is what the
             // case returns.
             if (res == STATUS_OK) res = start_connection(cb.get());
             if (res == STATUS_OK) res = send_hello_message(cb.get(), 1);
             // Reached on success and failure alike, so the descriptor is closed and the block
             // cleaned in either case.
             if (cb->fd_open) ::close(cb->fd);
             clean_subsys_cb(cb.get());
             return res;
         },
         decl + "user=\"dave\" address=\"198.51.100.9\" " + magic +
             "protocol=\"netconf\" transport=\"ssh\" port=\"2022\"" + tail,
         {{"port", "2022"}}},
        {"CLI with defaults (no USER, no SSH_CONNECTION)",
         {},
         [](PeerWorld &) { return as_status(run_front_end(3)); },
         decl + "user=\"user\" address=\"127.0.0.1\" " + magic +
             "transport=\"netconf-cli\" protocol=\"cli\"" + tail,
         {{"user", "user"}}},
        {"web UI",
         {{"USER", "eve&co"}, {"SSH_CONNECTION", "10.0.0.1 1 10.0.0.2 8443"}},
         [](PeerWorld &) { return as_status(run_front_end(4)); },
         decl + "user=\"eve&amp;co\" address=\"10.0.0.1\" " + magic +
             "transport=\"netconf-webui\" protocol=\"webui\"" + tail,
         {{"user", "eve&co"}}},
        {"tarq-shell one-shot connector",
         {{"USER", "frank"}, {"SSH_CONNECTION", "10.0.0.1 1 10.0.0.2 22"}},
         [](PeerWorld &) {
             // Starts as a number that is not -1, so a connector that left it alone would not look
             // like one that had reported failure.
             int fd = 99;
             const status_t res = start_subsys_tarqshell(&fd);
             // On success the descriptor belongs to the caller, who has to close it.
             if (res == STATUS_OK) ::close(fd);
             return res;
         },
         decl + "user=\"frank\" address=\"10.0.0.1\" " + magic +
             "transport=\"netconf-cli\" protocol=\"cli\"" + tail,
         {}},
        {"sub-agent without USER and with a quoted id",
         {},
         [](PeerWorld &w) {
             // With USER unset a sub-agent sends an empty user name, unlike the CLI, which falls
             // back to "user". The quote in the id checks that subsys-id is escaped too.
             status_t res = init_subsystem_fendra(0, "sa\"7");
             int fd = -1;
             if (res == STATUS_OK) res = connect_subsystem_srid(w.srid().c_str(), &fd);
             // Success and a valid descriptor must go together: neither may occur without the
             // other.
             EXPECT_EQ(res == STATUS_OK, fd >= 0);
             cleanup_subsystem_fendra(res);
             return res;
         },
         decl + "user=\"\" address=\"127.0.0.1\" " + magic +
             "transport=\"netconf-aflocal\" protocol=\"fendra\" subsys-id=\"sa&quot;7\"" + tail,
         {{"user", ""}, {"subsys-id", "sa\"7"}}},
        {"external TCP",
         {},
         [](PeerWorld &w) {
             int fd = -1;
             // Connects to the peer's TCP port directly, so the name and address come from these
             // arguments and not from the environment.
             const status_t res = start_subsys_extern_tcp_qorv(
                 &fd, "gil", "127.0.0.1", static_cast<uint16_t>(w.peer().tcp_port()));
             if (res == STATUS_OK) ::close(fd);
             return res;
         },
         "", /* built below: the port is the peer's */
         {{"user", "gil"}, {"address", "127.0.0.1"}}},
    };
    for (const HelloCase &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        // Created after the guard, so it is destroyed first and the old environment comes back
        // last. The case's own variables are added afterwards and leave the map variable alone.
        PeerWorld world(env, stest::peer_mode("close"));
        env.set_all(c.env);
        EXPECT_EQ(c.run(world), STATUS_OK);
        // Waits until the first connection has ended, so the bytes compared below are complete.
        const stest::PeerConnection conn = world.peer().wait_end(1);
        EXPECT_EQ(conn.verdict, "ok -");
        EXPECT_EQ(conn.ns, QORV_CONNECT_NAMESPACE);
        std::string want = c.bytes;
        // An empty expectation marks the external TCP case, whose port is known only now. It is
        // also the case that must have arrived over TCP.
        if (want.empty()) {
            want = decl + "user=\"gil\" address=\"127.0.0.1\" " + magic +
                   "protocol=\"netconf\" transport=\"netconf-tcp-qorv\" port=\"" +
                   std::to_string(world.peer().tcp_port()) + "\"" + tail;
            EXPECT_EQ(conn.via, "tcp");
        }
        // Catches changes in attribute order or spacing that the parsed comparison below would not
        // notice.
        EXPECT_EQ(conn.raw, want);
        EXPECT_EQ(conn.attr("magic"), QORV_CONNECT_MAGIC);
        for (const auto &[name, value] : c.attrs) {
            EXPECT_EQ(conn.attr(name), value) << name;
        }
    }
}

// A hello that does not fit the buffer whole is refused and nothing reaches the server;
// so is an unknown protocol and a value that XML cannot carry.
TEST(SubsysHello, RefusedHelloSendsNothing) {
    struct Case {
        const char *name;
        int protocol;
        std::vector<std::pair<std::string, std::string>> env;
        const char *trace;
    };
    // With the 200 ampersands added below, the URI has 31216 characters. Each of its 201
    // ampersands grows from one character to five, which makes 32020, so the length after escaping
    // is what has to be checked.
    const std::string long_uri = "/restconf/data/" + std::string(31000, 'x') + "&";
    // The trace text differs from case to case and ties the failure to its cause. Byte 0x01 has no
    // valid form in XML 1.0, not even as a character reference, so that header cannot be escaped.
    const Case cases[] = {
        {"user over the buffer", 1, {{"USER", std::string(32000, 'u')}}, "ERROR: buffer would overflow"},
        {"escaping past the buffer", 6,
         {{"REMOTE_ADDR", "a"}, {"REQUEST_URI", long_uri + std::string(200, '&')},
          {"REQUEST_METHOD", "GET"}, {"REMOTE_USER", "u"}, {"SERVER_ADDR", "s"}, {"SERVER_PORT", "1"}},
         "ERROR: buffer would overflow"},
        {"protocol 7", 7, {{"USER", "u"}}, "(unknown protocol)"},
        {"control byte in a header", 6,
         {{"REMOTE_ADDR", "a"}, {"REQUEST_URI", "/r"}, {"REQUEST_METHOD", "GET"},
          {"REMOTE_USER", "u"}, {"HTTP_ACCEPT", "x\x01y"}, {"SERVER_ADDR", "s"}, {"SERVER_PORT", "1"}},
         "send RESTCONF qorv-connect failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        PeerWorld world(env, stest::peer_mode("close"));
        env.set_all(c.env);
        // The trace is the only place where the reason appears, as the front end itself just
        // returns -1.
        stest::TraceArgs args(world.trace_path(), 1);
        EXPECT_EQ(run_subsystem_full(c.protocol, 0, args.argc(), args.argv(), nullptr, no_input,
                                     drop_output, 0),
                  -1);
        // The connection is made before the hello is built, so the peer does see one, which ends
        // without any data.
        const stest::PeerConnection conn = world.peer().wait_end(1);
        EXPECT_EQ(conn.raw, "");
        // Takes the last word of the end report. If it has no blank, rfind gives npos, adding 1
        // wraps to 0, and the whole text is compared.
        EXPECT_EQ(conn.end.substr(conn.end.rfind(' ') + 1), "no-hello");
        // Read after the front end has returned, so the reason for the refusal is already in the
        // file.
        EXPECT_NE(stest::read_file(world.trace_path()).find(c.trace), std::string::npos);
    }
}

}  // namespace
