// YANG-CBOR with SID keys and values (RFC 9254) against a SID dictionary built from a
// module, as the engine builds one from a server's SID information: the reader alone,
// then the UDP-Notif collector and a NETCONF session that asked for CBOR notifications.

#include <cbor.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cbor_items.h"
#include "collector/udpnotif_msg.h"
#include "collector/udpnotif_payload.h"
#include "collector/yang_cbor.h"
#include "mgr/mgr_collector.h"
#include "mgr_fixture.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/sid.h"
#include "qorv/xml_wr.h"
#include "scripted_peer.h"
#include "sid_dict_builder.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

constexpr const char *kMod = "velorin-cbor-events";
// The expected JSON and the XML text further down spell out this time again, so a change here has
// to be made there too.
constexpr const char *kTime = "2026-12-14T10:00:00Z";

// The numbers of the module's dictionary (sid_dict_builder.h), found by path.
struct Sids {
    // Absolute SIDs, with 0 for one that was not found. The members below are differences, because
    // a SID key in a nested map counts from the SID of its parent.
    uint64_t alarm = 0, ports = 0, port = 0, port_name = 0, link_alarm = 0, power_alarm = 0;
    // A member of the alarm, as a delta from the alarm's SID.
    std::map<std::string, int64_t> member;
    // The reading list's members, from the list's SID.
    int64_t sensor = 0, value = 0, text = 0;
};
// Filled anew by SetUp for each test. The builders below read it, so they must not be called
// before the fixture is set up.
Sids g;

// ---- CBOR items ----

cbor_item_t *text(const std::string &s) { return cbor_build_stringn(s.data(), s.size()); }
// Writes even a small number in the 64-bit form, so the reader has to go by the value and not by
// how many octets it took.
cbor_item_t *uint(uint64_t v) { return cbor_build_uint64(v); }
// The negative integer 'v' (< 0).
cbor_item_t *negint(int64_t v) { return cbor_build_negint64(static_cast<uint64_t>(-1 - v)); }
// A SID delta as a key.
cbor_item_t *delta(int64_t d) { return d >= 0 ? uint(static_cast<uint64_t>(d)) : negint(d); }
// Takes over the item it is given: the tag holds the remaining reference, so the caller must not
// use or release the item afterwards.
cbor_item_t *tagged(uint64_t tag, cbor_item_t *item) {
    cbor_item_t *t = cbor_new_tag(tag);
    cbor_tag_set_item(t, cbor_move(item));
    return t;
}
cbor_item_t *bytes(std::vector<uint8_t> b) { return cbor_build_bytestring(b.data(), b.size()); }
// The array is created with exactly as many places as there are items, since a definite array in
// libcbor takes no more than that. The items pass to the array.
cbor_item_t *array_of(std::vector<cbor_item_t *> items) {
    cbor_item_t *a = cbor_new_definite_array(items.size());
    for (cbor_item_t *i : items) cbor_array_push(a, cbor_move(i));
    return a;
}
// The RFC 8040 envelope around an event keyed by 'event_key'.
std::string notification(cbor_item_t *event_key, cbor_item_t *event) {
    // The outer keys are names, so an event key that is a SID has no parent SID to count from and
    // its delta equals the absolute SID. Both items handed in become part of the envelope.
    return cbor_bytes(map_of({{text("ietf-restconf:notification"),
                              map_of({{text("eventTime"), text(kTime)}, {event_key, event}})}}));
}

// A misspelt name makes at() throw, where operator[] would add a delta of 0 and quietly point at
// the alarm itself.
cbor_item_t *m(const char *name) { return delta(g.member.at(name)); }

// The alarm with a value of every kind, keys as deltas from the alarm's SID.
cbor_item_t *full_alarm() {
    // Exponent -2 and mantissa 1234, so 1234 * 10^-2 = 12.34.
    cbor_item_t *level = array_of({negint(-2), uint(1234)});
    // In the flags, bit b of octet n has position 8 * n + b: 0x03 gives 0 and 1, and 0x02 in the
    // second octet gives 8 + 1 = 9. Members of reading and detail count from those nodes and not
    // from the alarm, so they use deltas of their own.
    return map_of({
        {m("kind"), uint(g.link_alarm)},                                 // identity SID
        {m("severity"), uint(5)},                                        // critical
        {m("flags"), bytes({0x03, 0x02})},                               // bits 0, 1, 9
        {m("level"), tagged(4, level)},                                  // 12.34
        {m("state"), tagged(44, uint(7))},                               // union: enum cleared
        {m("source"), array_of({uint(g.port), text("eth0")})},           // port eth0
        {m("tags"), array_of({text("a"), text("b")})},
        {m("reading"), array_of({map_of({{delta(g.sensor), text("t1")}, {delta(g.value), negint(-3)}})})},
        {m("detail"), map_of({{delta(g.text), text("hot")}})},
    });
}

// Compared as exact text, so the members stand in the order full_alarm writes them. In the source
// path the module name appears on the first step alone, because port belongs to the same module.
const char kAlarmJson[] =
    R"({"ietf-restconf:notification":{"eventTime":"2026-12-14T10:00:00Z","velorin-cbor-events:alarm":{)"
    R"("kind":"velorin-cbor-events:link-alarm","severity":"critical","flags":"acked shelved latched",)"
    R"("level":"12.34","state":"cleared","source":"/velorin-cbor-events:ports/port[name='eth0']",)"
    R"("tags":["a","b"],"reading":[{"sensor":"t1","value":-3}],"detail":{"text":"hot"}}}})";

// The module loaded into a session module queue of the test's own, and its dictionary.
class YangCbor : public MgrModulesTest {
protected:
    void SetUp() override {
        MgrTest::SetUp();
        mod_ = load_modules(VELORIN_MGR_TEST_YANG_DIR, {kMod});
        ASSERT_NE(mod_, nullptr);
        dict_ = sidbuild::sid_dict_for_module(mod_, 61000);
        ASSERT_NE(dict_, 0u);
        // A path that is not found is recorded as a failure and yields 0 without stopping, so one
        // run reports every wrong path.
        auto sid = [this](const char *path) {
            obj_template_t *obj = node(path);
            EXPECT_NE(obj, nullptr) << path;
            return obj != nullptr ? sid_dict_get_sid(dict_, obj) : 0;
        };
        auto idsid = [this](const char *name) {
            return sid_dict_get_sid(dict_, qorv_find_identity(mod_, reinterpret_cast<const xmlChar *>(name), true));
        };
        // The structure is global and outlives the fixture, so numbers from an earlier test's
        // dictionary must be wiped first.
        g = Sids{};
        g.alarm = sid("alarm");
        g.ports = sid("ports");
        g.port = sid("ports/port");
        g.port_name = sid("ports/port/name");
        g.link_alarm = idsid("link-alarm");
        g.power_alarm = idsid("power-alarm");
        for (const char *name : {"kind", "severity", "flags", "level", "state", "source", "tags", "reading", "detail"}) {
            // The subtraction is unsigned and may wrap, and the cast brings the sign back: a
            // member at 97 under an alarm at 100 gives -3.
            g.member[name] = static_cast<int64_t>(sid((std::string("alarm/") + name).c_str()) - g.alarm);
        }
        // Measured from the list and not from the alarm, since the reference SID changes with each
        // level that is entered.
        g.sensor = static_cast<int64_t>(sid("alarm/reading/sensor") - sid("alarm/reading"));
        g.value = static_cast<int64_t>(sid("alarm/reading/value") - sid("alarm/reading"));
        g.text = static_cast<int64_t>(sid("alarm/detail/text") - sid("alarm/detail"));
        ASSERT_NE(g.alarm, 0u);
        ASSERT_NE(g.link_alarm, 0u);
    }

    void TearDown() override {
        // The dictionary was built from the loaded module, so it is freed before the base class
        // tears down what lies beneath.
        sid_dict_free(dict_);
        MgrModulesTest::TearDown();
    }

    // Walks a path such as ports/port/name from a top-level node down through its children, one
    // name a round, and returns null at the first name that is not found.
    obj_template_t *node(const std::string &path) {
        obj_template_t *obj = nullptr;
        size_t start = 0;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            const auto *n = reinterpret_cast<const xmlChar *>(name.c_str());
            // A null object means the first step, which is looked up at the top of the module.
            // That holds because a failed lookup leaves the loop on the next line and never starts
            // another round.
            obj = obj == nullptr ? obj_find_template_top(mod_, nullptr, n) : obj_find_child(obj, nullptr, n);
            if (obj == nullptr || slash == std::string::npos) break;
            start = slash + 1;
        }
        return obj;
    }

    // The default of all ones picks the fixture's dictionary. Zero could not serve for that, as a
    // test passes 0 to say that there is none.
    std::string to_json(const std::string &cbor, std::string &why, mgr::CborFault *fault = nullptr, uint32_t dict = ~0u) {
        std::string json;
        if (!mgr::yang_cbor_to_json(reinterpret_cast<const uint8_t *>(cbor.data()), cbor.size(),
                                    dict == ~0u ? dict_ : dict, json, why, fault)) {
            return "FAILED";
        }
        return json;
    }

    // A notification value as XML text; the value is freed.
    static std::string xml_of(val_value_t *notif) {
        std::string out;
        xmlChar *buff = nullptr;
        uint32_t len = 0;
        // A failed write leaves the result empty. The buffer and the value are released below
        // either way, so a caller must not touch the value again.
        if (xml_wr_buff(notif, nullptr, false, true, false, false, 0, 0, &buff, &len) == 0 && buff != nullptr) {
            out.assign(reinterpret_cast<char *>(buff), len);
        }
        free(buff);
        val_free_value(notif);
        return out;
    }

    qorv_module_t *mod_ = nullptr;
    uint32_t dict_ = 0;
};

TEST_F(YangCbor, SidKeyedAlarmReadsAsTheSameNotificationInXml) {
    const std::string cbor = notification(uint(g.alarm), full_alarm());
    std::string why;
    EXPECT_EQ(to_json(cbor, why), kAlarmJson) << why;

    // The same alarm in XML, as a NETCONF server would send it, makes the same tree.
    const std::string xml =
        "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"><eventTime>2026-12-14T10:00:00Z"
        "</eventTime><alarm xmlns=\"urn:velorin:params:xml:ns:yang:velorin-cbor-events\" "
        "xmlns:vce=\"urn:velorin:params:xml:ns:yang:velorin-cbor-events\"><kind>vce:link-alarm</kind>"
        "<severity>critical</severity><flags>acked shelved latched</flags><level>12.34</level>"
        "<state>cleared</state><source>/vce:ports/vce:port[vce:name='eth0']</source><tags>a</tags><tags>b</tags>"
        "<reading><sensor>t1</sensor><value>-3</value></reading><detail><text>hot</text></detail></alarm>"
        "</notification>";
    // The dictionary goes in for the CBOR payload, whose keys are SIDs. The XML below names its
    // nodes and is decoded without one.
    val_value_t *from_cbor = mgr::udpnotif_decode(mgr::kUdpMtCbor, cbor, dict_, why, nullptr);
    ASSERT_NE(from_cbor, nullptr) << why;
    val_value_t *from_xml = mgr::udpnotif_decode(mgr::kUdpMtXml, xml, why);
    ASSERT_NE(from_xml, nullptr) << why;
    // The RFC 8040 envelope is RFC 5277's <notification> in XML (RFC 8040 section 6.4).
    const std::string a = xml_of(from_cbor), b = xml_of(from_xml);
    // Comparing the written text covers names, values and order in one step.
    EXPECT_EQ(a, b);
    // Two empty strings would also be equal, so these checks make sure that there was something to
    // compare.
    EXPECT_NE(a.find("<severity>critical</severity>"), std::string::npos) << a;
    EXPECT_NE(a.find("<text>hot</text>"), std::string::npos) << a;
}

TEST_F(YangCbor, KeyFormsAndNamesMixWhereTheRfcAllowsThem) {
    struct Case {
        const char *name;
        std::string cbor;
        const char *event_json;  // the event member's value
    };
    // An untagged number in the union stays a number, so state 9 is printed as 9, while tag 44
    // with 7 in the full alarm reads as an enumeration name. A source given as a bare SID has no
    // keys to supply, so it names a node without a list.
    const Case cases[] = {
        // Tag 47: an absolute SID as a key, at the event and below it.
        {"absolute event key",
         notification(tagged(47, uint(g.alarm)), map_of({{tagged(47, uint(g.alarm + g.member.at("severity"))), uint(1)}})),
         R"({"severity":"minor"})"},
        // The event by name: its members' deltas count from its SID all the same.
        {"named event, SID members", notification(text("velorin-cbor-events:alarm"), map_of({{m("severity"), uint(2)}})),
         R"({"severity":"major"})"},
        // Named members keep their schema: the enumeration is still read by value.
        {"SID event, named members", notification(uint(g.alarm), map_of({{text("severity"), uint(5)}, {text("state"), uint(9)}})),
         R"({"severity":"critical","state":9})"},
        {"identity in a union by tag", notification(uint(g.alarm), map_of({{m("kind"), tagged(45, uint(g.power_alarm))}})),
         R"({"kind":"velorin-cbor-events:power-alarm"})"},
        {"instance-identifier by SID alone", notification(uint(g.alarm), map_of({{m("source"), tagged(46, uint(g.ports))}})),
         R"({"source":"/velorin-cbor-events:ports"})"},
        {"empty bits", notification(uint(g.alarm), map_of({{m("flags"), bytes({})}})), R"({"flags":""})"},
    };
    for (const Case &c : cases) {
        std::string why;
        const std::string json = to_json(c.cbor, why);
        // The envelope is the same for every case, so the table holds just the value of the event.
        const std::string want = std::string(R"({"ietf-restconf:notification":{"eventTime":")") + kTime +
                                 R"(","velorin-cbor-events:alarm":)" + c.event_json + "}}";
        EXPECT_EQ(json, want) << c.name << ": " << why;
    }
}

TEST_F(YangCbor, WhatTheDictionaryCannotResolveIsRefusedByName) {
    struct Case {
        const char *name;
        std::string cbor;
        std::string why;
        // Most cases are well-formed CBOR that the dictionary or the type cannot resolve, so that
        // is the default, and the malformed ones state their own.
        mgr::CborFault fault = mgr::CborFault::Unresolved;
    };
    auto n = [](uint64_t v) { return std::to_string(v); };
    // The values are chosen to miss narrowly: severity has 1, 2 and 5 but no 3, and 0x04 sets bit
    // 2, which lies between the known bits 1 and 9. The error for delta 500 names the absolute
    // SID, the alarm's plus 500, so it can be looked up directly.
    const Case cases[] = {
        {"unknown event SID", notification(uint(61999), map_of({})), "unknown SID 61999"},
        {"unknown member delta", notification(uint(g.alarm), map_of({{delta(500), uint(1)}})),
         "unknown SID " + n(g.alarm + 500)},
        {"unknown identity", notification(uint(g.alarm), map_of({{m("kind"), uint(61500)}})), "unknown SID 61500"},
        {"identity SID as a key", notification(uint(g.link_alarm), map_of({})),
         "SID " + n(g.link_alarm) + " names an identity, not a data node"},
        {"data SID as an identity", notification(uint(g.alarm), map_of({{m("kind"), uint(g.ports)}})),
         "SID " + n(g.ports) + " names a data node, not an identity"},
        {"enum value outside the type", notification(uint(g.alarm), map_of({{m("severity"), uint(3)}})),
         "enumeration value 3 is not in the type of 'severity'"},
        {"bit outside the type", notification(uint(g.alarm), map_of({{m("flags"), bytes({0x04})}})),
         "bit 2 is not in the type of 'flags'"},
        {"SID of another node's child",
         notification(uint(g.alarm), map_of({{delta(static_cast<int64_t>(g.port_name) - static_cast<int64_t>(g.alarm)), text("x")}})),
         "SID " + n(g.port_name) + " ('name') is not a child of 'alarm'"},
        {"inner node as the event", notification(uint(g.port_name), map_of({})),
         "SID " + n(g.port_name) + " ('name') is not a top-level node"},
        {"delta below zero", notification(negint(-1), map_of({})), "SID delta out of range", mgr::CborFault::Malformed},
        {"instance-identifier short of keys", notification(uint(g.alarm), map_of({{m("source"), array_of({uint(g.port)})}})),
         "without all its keys", mgr::CborFault::Malformed},
        {"enum tag on a node nobody named",
         notification(text("ex:other"), map_of({{text("x"), tagged(44, uint(7))}})), "enumeration value 7"},
    };
    for (const Case &c : cases) {
        std::string why;
        // Starts as None, so a refusal that leaves the fault unset fails the comparison below.
        mgr::CborFault fault = mgr::CborFault::None;
        EXPECT_EQ(to_json(c.cbor, why, &fault), "FAILED") << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(fault, c.fault) << c.name;
    }
    // Without a dictionary the same SIDs say so, and are told apart from broken CBOR.
    std::string why;
    mgr::CborFault fault = mgr::CborFault::None;
    EXPECT_EQ(to_json(notification(uint(g.alarm), full_alarm()), why, &fault, 0), "FAILED");
    EXPECT_EQ(fault, mgr::CborFault::NoDictionary) << why;
    // Passes no dictionary either, so the fault must come from the broken input itself and not
    // from the missing dictionary.
    EXPECT_EQ(to_json(std::string("\xa1\x61x", 3), why, &fault, 0), "FAILED");
    EXPECT_EQ(fault, mgr::CborFault::Malformed) << why;
}

// ---- the collector ----

uint32_t g_dict = 0;

TEST_F(YangCbor, CollectorReadsANewPublishersFirstSidKeyedMessageWithItsDictionary) {
    ses_cb_t *scb = nullptr;
    uint16_t port = 0;
    int cookie = 0;
    // Tries up to 20 free ports, since a port can be taken again before the bind. The error each
    // failed start logs is announced as expected.
    for (int attempt = 0; attempt < 20 && scb == nullptr; ++attempt) {
        port = free_port(SOCK_DGRAM);
        status_t res = mgr_collector_init(&cookie, reinterpret_cast<const xmlChar *>("127.0.0.1"), port, nullptr, &scb);
        if (res != 0) vtest::expect_logged_error("collector cannot listen");
    }
    ASSERT_NE(scb, nullptr);
    int engine_block = 0;
    mgr_ses_get_mscb(scb)->session_cb = &engine_block;
    // The engine's set-up gives a new publisher its dictionary (from its SID information).
    g_dict = dict_;
    // The first message has SID keys already, so the dictionary must be in place before its
    // payload is decoded. The id travels through a global because the callback captures nothing.
    ses_set_setup_cb(scb, [](ses_cb_t *pub, void *) -> status_t {
        pub->sid_dict_id = g_dict;
        return 0;
    }, nullptr);
    log_set_log_level(LOG_LEVEL_DEBUG);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    auto send = [&](const std::string &payload, uint32_t id) {
        std::string d;
        // The fixed header is 12 octets and no options follow, so the payload starts at 12. A
        // total of 300 would be written as 01 2c.
        const size_t total = 12 + payload.size();
        // Version 1 in the top three bits, the S bit clear and the media type in the low four.
        d += static_cast<char>((1 << 5) | mgr::kUdpMtCbor);
        d += static_cast<char>(12);
        d += static_cast<char>(total >> 8);
        d += static_cast<char>(total & 0xff);
        // Publisher 7 and then the message id, both with the highest octet first. The log line
        // checked below repeats these two numbers.
        for (uint32_t v : {7u, id}) {
            for (int sh = 24; sh >= 0; sh -= 8) d += static_cast<char>((v >> sh) & 0xff);
        }
        d += payload;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)),
                  static_cast<ssize_t>(d.size()));
    };
    send(notification(uint(g.alarm), full_alarm()), 1);
    ASSERT_TRUE(run_until([&] { return !notifs.empty(); }));
    EXPECT_EQ(notifs[0].event, "alarm");
    EXPECT_EQ(notifs[0].event_ns, "urn:velorin:params:xml:ns:yang:velorin-cbor-events");

    // Unknown SIDs are dropped naming the SID; the publisher's next message still counts.
    send(notification(uint(g.alarm), map_of({{delta(500), uint(1)}})), 2);
    // Sent behind the bad message on the same socket, so once this one is delivered the other has
    // been refused and its log line is there.
    send(notification(uint(g.alarm), map_of({{m("severity"), uint(1)}})), 3);
    ASSERT_TRUE(run_until([&] { return notifs.size() >= 2; }));
    EXPECT_NE(vtest::logged_text().find("message 2 of publisher 7 from 127.0.0.1 dropped: unknown SID " +
                                        std::to_string(g.alarm + 500)),
              std::string::npos)
        << vtest::logged_text();
    for (int i = 0; i < 20; ++i) mgr_io_run_one(false, nullptr);
    EXPECT_EQ(notifs.size(), 2u);
    // This fixture's TearDown knows nothing of the socket or the collector, so both are closed
    // here, before the dictionary that the publisher's session refers to is freed.
    close(fd);
    mgr_collector_cleanup();
}

// ---- a NETCONF session that asked for CBOR notifications ----

TEST_F(YangCbor, SessionMarkedForCborTakesFramedCborNotificationsAndKeepsGoing) {
    const std::string good = notification(uint(g.alarm), full_alarm());
    const std::string unknown = notification(uint(61999), map_of({}));
    const std::string xml_notif =
        "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"><eventTime>2026-12-14T10:00:01Z"
        "</eventTime><tick xmlns=\"urn:ex\"/></notification>";
    // Plays the server: the client's hello is read in end-of-message framing and its request in
    // chunked framing, so the answers go out as chunks. Nothing but the hello is sent before the
    // request has come.
    ScriptedPeer peer([&](ScriptedPeer &p) {
        p.send(ScriptedPeer::hello(true));
        std::string m, r;
        // Gives up without a word if the client does not get this far; the test then fails because
        // no reply arrives.
        if (!p.read_eom(m) || !p.read_chunked(r)) return;
        p.send(ScriptedPeer::chunk(good));
        p.send(ScriptedPeer::chunk(unknown));
        p.send(ScriptedPeer::chunk(xml_notif));
        // The reply goes last, so its arrival means that the three notifications before it have
        // been read. It is XML, as is the tick before it: a session marked for CBOR must still
        // take both.
        p.send(ScriptedPeer::chunk(ScriptedPeer::reply(ScriptedPeer::msg_id(r), "<ok/>")));
        // Holds the connection open until the client ends it, so the session can still be checked
        // as ready after the last message.
        p.wait_closed(5000);
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // What the engine does for an establish-subscription asking for YANG-CBOR.
    o.scb->cbor = true;
    o.scb->sid_dict_id = dict_;
    ASSERT_EQ(send(o.scb, "<get/>"), 0);
    ASSERT_TRUE(run_until([&] { return !replies.empty(); }));
    // Two of the three notifications arrive. The one with an unknown SID is dropped alone, and the
    // session stays ready.
    ASSERT_EQ(notifs.size(), 2u);
    EXPECT_EQ(notifs[0].event, "alarm");
    EXPECT_EQ(notifs[1].event, "tick");
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
    EXPECT_NE(vtest::logged_text().find("CBOR notification dropped: unknown SID 61999"), std::string::npos)
        << vtest::logged_text();
    mgr_ses_free_session(o.sid);
}

}  // namespace
}  // namespace mgrtest
