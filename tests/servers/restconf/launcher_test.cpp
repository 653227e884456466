// The C++ launcher of the RESTCONF test server against the real server: start, port,
// control lines, HTTPS start-up, clean stop, and a server that cannot start.
#include "test_restconf_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "test_support/source_dir.h"

namespace {

using velorin_test::RestconfServer;

// One plain-HTTP request on its own connection; returns the whole answer.
std::string http_get(int port, const std::string &path, const std::string &auth) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
    // "Connection: close" asks the server to end the connection after its answer, which lets the
    // recv loop below read until 0 instead of working out a body length.
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: " +
                      "application/yang-data+json\r\nAuthorization: Basic " + auth +
                      "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a peer that has closed already into a failed send; without it SIGPIPE
    // would end the whole test program.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

std::string sample_file() {
  return vtest::source_dir() + "/tests/servers/restconf/data/sample.json";
}

const char kAuth[] = "dTpw";  // "u:p"

TEST(RestconfLauncher, StartsControlsAndStops) {
  RestconfServer server;
  std::string error;
  ASSERT_TRUE(server.start({"--datastore", sample_file(), "--user", "u", "--password", "p"},
                           &error))
      << error;
  ASSERT_GT(server.port(), 0);
  EXPECT_TRUE(server.running());

  std::string reply = http_get(server.port(), "/restconf/data/rctest:settings/mtu", kAuth);
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the
  // status line is the expected one.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("\"rctest:mtu\": 1500"), std::string::npos) << reply;
  // "dTp4" is "u:x" in Base64, the right user with a wrong password, so the answer must be 401.
  EXPECT_EQ(http_get(server.port(), "/restconf/data", "dTp4").rfind("HTTP/1.1 401 ", 0), 0u);

  // times=1 is spent by one request: of the two equal requests below, the first gets the 503 and
  // the second is answered normally.
  EXPECT_EQ(server.control("fault mode=bad-status arg=503 times=1"), "ok fault bad-status");
  EXPECT_EQ(http_get(server.port(), "/restconf/data", kAuth).rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_EQ(http_get(server.port(), "/restconf/data", kAuth).rfind("HTTP/1.1 200 ", 0), 0u);
  // No event stream is open in this test, so the count of subscribers is 0.
  EXPECT_EQ(server.control("notify count=2"), "ok notify 2 subscribers=0");
  EXPECT_EQ(server.control("fault mode=bogus"), "error unknown fault mode 'bogus'");
  std::string dump = server.control("dump");
  EXPECT_EQ(dump.rfind("ok {", 0), 0u) << dump;
  EXPECT_NE(dump.find("\"hostname\":\"router-1\""), std::string::npos) << dump;

  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(server.running());
  // Once the server is stopped, control() gives an empty line and a second stop() gives -1, so 0
  // stays the mark of a clean exit.
  EXPECT_EQ(server.control("dump"), "");
  EXPECT_EQ(server.stop(), -1);
}

TEST(RestconfLauncher, StartsOverHttps) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/restconf-launcher-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cert, key;
  ASSERT_TRUE(velorin_test::make_test_certificate(dir, &cert, &key));
  RestconfServer server;
  std::string error;
  ASSERT_TRUE(server.start({"--tls-cert", cert, "--tls-key", key}, &error)) << error;
  // Plain HTTP on a TLS port gets no HTTP answer.
  EXPECT_EQ(http_get(server.port(), "/restconf", kAuth).rfind("HTTP/1.1 ", 0),
            std::string::npos);
  EXPECT_EQ(server.control("reset"), "ok reset");
  EXPECT_EQ(server.stop(), 0);
  // rmdir removes only an empty directory, so both files go first.
  unlink(cert.c_str());
  unlink(key.c_str());
  rmdir(dir);
}

TEST(RestconfLauncher, ReportsAServerThatCannotStart) {
  RestconfServer server;
  std::string error;
  EXPECT_FALSE(server.start({"--datastore", "/nonexistent/file.json"}, &error));
  EXPECT_NE(error.find("server did not start"), std::string::npos) << error;
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.port(), 0);
}

}  // namespace
