// The client's own modules (yang/) through the core library: quib-netconf speaks the
// NETCONF base namespace on the wire, and the password marks of the tessor module reach
// the schema objects the engine tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "qorv/xmlns.h"
#include "test_yang_env.h"

using namespace yangtest;

namespace {

const char *kOwnUri = "urn:velorin:params:xml:ns:yang:quib-netconf";

struct Val {
    val_value_t *v = nullptr;
    ~Val() { val_free_value(v); }
};

std::string write_xml(const val_value_t *val) {
    xmlChar *buff = nullptr;
    uint32_t len = 0;
    status_t res = xml_wr_buff(val, nullptr, false, true, false, false, 0, 0, &buff, &len);
    std::string out = buff ? std::string(reinterpret_cast<const char *>(buff), len) : "";
    std::free(buff);
    EXPECT_EQ(res, 0);
    return out;
}

}  // namespace

TEST_F(SchemaTest, QuibNetconfSpeaksTheNetconfBaseNamespace) {
    qorv_module_t *nc = load("quib-netconf");
    ASSERT_NE(nc, nullptr);
    const xmlns_id_t ncid = xmlns_nc_id();
    EXPECT_EQ(nc->nsid, ncid);
    EXPECT_EQ(S(qorv_get_modnamespace(nc)), S(NC_URN));
    EXPECT_EQ(S(xmlns_get_module(ncid)), "quib-netconf");
    // The URI written in the module file is only for the compiler.
    EXPECT_EQ(xmlns_find_ns_by_name(X(kOwnUri)), 0);

    // Every object of the module, at any depth, goes out in the base namespace.
    for (const char *p : {"/nc:get-config", "/nc:get-config/input/source",
                          "/nc:edit-config/input/target/candidate", "/nc:rpc-error/error-tag"}) {
        obj_template_t *o = path(nc, p);
        ASSERT_NE(o, nullptr) << p;
        EXPECT_EQ(obj_get_nsid(o), ncid) << p;
    }

    // Names of the namespace's module: ours for lookups, the standard one for JSON.
    EXPECT_EQ(xmlns_find_ns_by_module(X("quib-netconf")), ncid);
    EXPECT_EQ(xmlns_find_ns_by_module(X("ietf-netconf")), ncid);
    EXPECT_EQ(S(xmlns_get_json_module(ncid)), "ietf-netconf");
    EXPECT_EQ(S(xmlns_get_wire_ns(X("quib-netconf"))), S(NC_URN));
    EXPECT_EQ(xmlns_get_wire_ns(X("ietf-netconf")), nullptr);
    EXPECT_EQ(xmlns_get_wire_ns(nullptr), nullptr);

    // A server's ietf-netconf beside it shares the id; the namespace still leads to
    // quib-netconf, whatever the load order.
    qorv_module_t *ietf = load("ietf-netconf");
    ASSERT_NE(ietf, nullptr);
    EXPECT_EQ(ietf->nsid, ncid);
    EXPECT_EQ(qorv_find_module_by_nsid(ncid), nc);
}

TEST_F(SchemaTest, NetconfRequestsAndRepliesUseTheBaseNamespace) {
    qorv_module_t *nc = load("quib-netconf");
    ASSERT_NE(nc, nullptr);
    obj_template_t *getcfg = qorv_find_rpc(nc, X("get-config"));
    ASSERT_NE(getcfg, nullptr);
    Val req;
    req.v = val_new_value();
    ASSERT_NE(req.v, nullptr);
    val_init_from_template(req.v, getcfg);
    std::string xml = write_xml(req.v);
    EXPECT_NE(xml.find("<get-config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\""),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find(kOwnUri), std::string::npos) << xml;

    // An rpc-error read from a reply belongs to module quib-netconf, which is how the
    // engine finds it.
    obj_template_t *errobj = qorv_find_object(nc, X("rpc-error"));
    ASSERT_NE(errobj, nullptr);
    status_t res = 0;
    xml_rd_t *rd = xml_rd_new(errobj, nullptr, &res);
    ASSERT_NE(rd, nullptr);
    const std::string doc =
        "<rpc-error xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
        "<error-type>protocol</error-type><error-tag>in-use</error-tag>"
        "<error-severity>error</error-severity></rpc-error>";
    ASSERT_EQ(xml_rd_feed(rd, doc.data(), doc.size()), 0) << xml_rd_error_text(rd);
    Val err;
    EXPECT_EQ(xml_rd_finish(rd, &err.v), 0) << xml_rd_error_text(rd);
    xml_rd_free(rd);
    ASSERT_NE(err.v, nullptr);
    EXPECT_EQ(err.v->nsid, xmlns_nc_id());
    EXPECT_EQ(S(val_get_mod_name(err.v)), "quib-netconf");
    val_value_t *tag = val_find_child(err.v, X("quib-netconf"), X("error-tag"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->obj, obj_find_child(errobj, nullptr, X("error-tag")));
}

// What the password marks of yang/tessor*.yang give the engine: each secret leaf is a
// password object (read with echo off, hidden in dumps), wherever its grouping is used.
TEST_F(SchemaTest, TessorPasswordLeavesArePasswordObjects) {
    qorv_module_t *tessor = load("tessor");
    ASSERT_NE(tessor, nullptr);
    for (const char *p : {"/tessor:tessor/password", "/tessor:connect/input/password",
                          "/tessor:enable/input/password",
                          "/tessor:enable-password/input/password",
                          "/tessor:user-cfg/input/password",
                          "/tessor:saved-sessions/session/password",
                          "/tessor:saved-users/userid/password"}) {
        obj_template_t *o = path(tessor, p);
        ASSERT_NE(o, nullptr) << p;
        EXPECT_TRUE(obj_is_password(o)) << p;
        EXPECT_FALSE(obj_is_confirm_data(o)) << p;
    }
    for (const char *p : {"/tessor:tessor/user", "/tessor:connect/input/no-password",
                          "/tessor:saved-users/userid/private-key"}) {
        obj_template_t *o = path(tessor, p);
        ASSERT_NE(o, nullptr) << p;
        EXPECT_FALSE(obj_is_password(o)) << p;
    }
}
