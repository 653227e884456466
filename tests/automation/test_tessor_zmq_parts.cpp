// The gateway's message parts: header checks and the JSON texts a controlling program
// parses. Every part built from hostile texts must read back as the texts themselves.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "pemb/tessor_zmq.h"

namespace {

// Checks the text that goes over the gateway's message parts in both directions. The header test
// runs a table of request headers through pemb_zmq_check_header and compares the status with
// either the digit and tag or the reason for refusal. The two part tests feed every row of
// hostile_texts through a builder, parse the returned text with simdjson and compare each field
// with the row's expected text. The builders return heap text, which the caller must free.
struct HeaderCase {
    std::string header;
    status_t res;
    char digit;
    const char *tag;  // nullptr: none
    const char *why;  // nullptr: accepted
};

TEST(ZmqHeader, ChecksInOrder) {
    const HeaderCase cases[] = {
        {"ZMQAPI.1 REQ R", STATUS_INVALID_VALUE, '0', nullptr, "header too short"},
        {"", STATUS_INVALID_VALUE, '0', nullptr, "header too short"},
        {"ZMQAPI.2 REQ R0", STATUS_INVALID_VALUE, '0', nullptr, "header wrong"},
        {"zmqapi.1 req r0", STATUS_INVALID_VALUE, '0', nullptr, "header wrong"},
        {"ZMQAPI.1 REQ R tag", STATUS_INVALID_VALUE, '0', nullptr, "missing R value"},
        {"ZMQAPI.1 REQ R5", STATUS_INVALID_VALUE, '0', nullptr, "invalid R value"},
        {"ZMQAPI.1 REQ Rx", STATUS_INVALID_VALUE, '0', nullptr, "invalid R value"},
        {"ZMQAPI.1 REQ R12", STATUS_INVALID_VALUE, '0', nullptr, "invalid chars after R value"},
        {"ZMQAPI.1 REQ R2x tag", STATUS_INVALID_VALUE, '0', nullptr,
         "invalid chars after R value"},
        {"ZMQAPI.1 REQ R0", STATUS_OK, '0', nullptr, nullptr},
        {"ZMQAPI.1 REQ R4", STATUS_OK, '4', nullptr, nullptr},
        {"ZMQAPI.1 REQ R3 my tag \"x\"", STATUS_OK, '3', "my tag \"x\"", nullptr},
        {"ZMQAPI.1 REQ R1 ", STATUS_OK, '1', "", nullptr},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.header);
        // The three outputs start with values no row expects, so an output the check leaves
        // unwritten shows up as a mismatch.
        char digit = 'z';
        const char *tag = "unset";
        const char *why = "unset";
        EXPECT_EQ(pemb_zmq_check_header(c.header.data(), c.header.size(), &digit, &tag, &why),
                  c.res);
        if (c.res == STATUS_OK) {
            EXPECT_EQ(digit, c.digit);
            EXPECT_EQ(why, nullptr);
            // No tag and an empty tag are different results: "R0" at the end of the header gives
            // nullptr, while "R1 " with its trailing space gives "".
            if (c.tag == nullptr) {
                EXPECT_EQ(tag, nullptr);
            } else {
                ASSERT_NE(tag, nullptr);
                EXPECT_STREQ(tag, c.tag);
            }
        } else {
            // For a refused header only the status and the reason are compared; the digit and tag
            // columns of those rows are fillers.
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, c.why);
        }
    }
}

// Texts a name, path or server could hold, with what a JSON reader must give back.
struct TextCase {
    const char *label;
    // Reaches the builders through c_str(), so a row must not contain a NUL byte, which would cut
    // the text short.
    std::string text;
    // Differs from text only for bad UTF-8, where the stray FF and the unfinished C3 each come
    // back as U+FFFD (EF BF BD).
    std::string expect;
};

// The bad UTF-8 literals are split because a hex escape takes every hex digit that follows:
// "\xFFb" would be read as one number. The long row ends in a quote, so both the length and the
// escaping after 5000 plain characters are checked.
std::vector<TextCase> hostile_texts() {
    return {
        {"plain", "router-1", "router-1"},
        {"quote", "a\"b", "a\"b"},
        {"backslash", "C:\\dir\\", "C:\\dir\\"},
        {"controls", std::string("a\nb\tc\x01\x1f\x7f"), std::string("a\nb\tc\x01\x1f\x7f")},
        {"non-ascii", "r\xC3\xA9seau \xE2\x82\xAC \xF0\x9F\x98\x80",
         "r\xC3\xA9seau \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bad utf-8", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"long", std::string(5000, 'x') + "\"", std::string(5000, 'x') + "\""},
        {"empty", "", ""},
    };
}

TEST(ZmqParts, SessionPartReadsBack) {
    simdjson::dom::parser parser;
    for (const TextCase &c : hostile_texts()) {
        SCOPED_TRACE(c.label);
        char *part = pemb_zmq_session_text(3, 7, c.text.c_str(), c.text.c_str(), 830,
                                           c.text.c_str());
        ASSERT_NE(part, nullptr);
        simdjson::dom::element doc;
        ASSERT_EQ(parser.parse(part, std::strlen(part)).get(doc), simdjson::SUCCESS) << part;
        // Can be freed before the fields are read: the parsed document lives in the parser's own
        // buffers, until the next parse.
        std::free(part);
        // The conversion throws if the key is missing or not an unsigned number, which also fails
        // the test.
        EXPECT_EQ(uint64_t(doc["count"]), 3u);
        EXPECT_EQ(uint64_t(doc["sid"]), 7u);
        EXPECT_EQ(uint64_t(doc["port"]), 830u);
        for (const char *key : {"name", "server", "user"}) {
            EXPECT_EQ(std::string(std::string_view(doc[key])), c.expect) << key;
        }
    }
}

TEST(ZmqParts, EventPartReadsBack) {
    simdjson::dom::parser parser;
    for (const TextCase &c : hostile_texts()) {
        SCOPED_TRACE(c.label);
        char *part = pemb_zmq_event_text("stream", c.text.c_str(), c.text.c_str(), "2023-06-22",
                                         c.text.c_str(), c.text.c_str());
        ASSERT_NE(part, nullptr);
        simdjson::dom::element doc;
        ASSERT_EQ(parser.parse(part, std::strlen(part)).get(doc), simdjson::SUCCESS) << part;
        std::free(part);
        EXPECT_EQ(std::string(std::string_view(doc["type"])), "stream");
        // No argument supplies this value; the builder writes the observer as 0 itself.
        EXPECT_EQ(uint64_t(doc["observer"]), 0u);
        EXPECT_EQ(std::string(std::string_view(doc["revision"])), "2023-06-22");
        for (const char *key : {"time", "module", "name", "path"}) {
            EXPECT_EQ(std::string(std::string_view(doc[key])), c.expect) << key;
        }
    }
}

}  // namespace
