// The module library scan: what is indexed (comment-headed, glued brace, three lines,
// YIN) and what is not (other words, other extensions, subfolders); duplicate module
// names; find never loads; load by identifier or name; failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "api_test_env.h"
#include "pemb/api_library.h"

using apitest::ApiViewTest;
using apitest::statusOf;
using quib::Library;
using quib::Module;
using quib::xstring;

namespace {

// A temporary folder of the test's own, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "api-lib-XXXXXX").string();
        char *made = mkdtemp(tmpl.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(path_ / name) << text;
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

TEST_F(ApiViewTest, ScanIndexesModuleHeadsAndMarksDuplicateNames) {
    Library lib(apitest::data_dir("lib"));
    struct row {
        std::string identifier, name;
        bool duplicate;
    };
    std::vector<row> seen;
    for (const auto &m : lib.availableModules()) {
        seen.push_back({m.identifier.str(), m.name.str(), m.duplicateName});
    }
    // Ordered by module name, then identifier. Not indexed: notes.yang (other words),
    // readme.txt (other extension), x.yang/ (a folder) and what lies inside it.
    const std::vector<row> expected = {
        {"glued", "glued", false},          // brace glued to the name
        {"commented", "lic", false},        // licence comment first
        {"a", "m", true},                   // two files, one module name
        {"b", "m", true},
        {"threeline", "threelines", false}, // blank lines, words on three lines
        {"yinmod", "yinmod", false},        // YIN: the root element's name
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].identifier);
        EXPECT_EQ(seen[i].identifier, expected[i].identifier);
        EXPECT_EQ(seen[i].name, expected[i].name);
        EXPECT_EQ(seen[i].duplicate, expected[i].duplicate);
    }
}

TEST_F(ApiViewTest, FindNeverLoadsAndLoadPicksByIdentifierOrLastName) {
    Library lib(apitest::data_dir("lib"));
    EXPECT_FALSE(lib.find(xstring("a")).isValid());
    EXPECT_FALSE(lib.find(xstring("m")).isValid());
    EXPECT_FALSE(lib.find(xstring("nosuch")).isValid());
    std::string what;
    EXPECT_EQ(statusOf([&] { lib.load(xstring("nosuch")); }, &what), 236);
    EXPECT_EQ(what.rfind("no module by the given name or identifier found in this library", 0), 0u);

    {
        // By module name with none live: the match whose identifier comes last.
        Module m = lib.load(xstring("m"));
        EXPECT_EQ(m.description().str(), "From b.yang.");
        EXPECT_EQ(lib.find(xstring("b")).data(), m.data());
        EXPECT_EQ(lib.find(xstring("m")).data(), m.data());
        // Twice by identifier while held: the same data.
        EXPECT_EQ(lib.load(xstring("b")).data(), m.data());
        // A second library over the folder shares it (keyed by path).
        Library other(apitest::data_dir("lib"));
        EXPECT_EQ(other.load(xstring("b")).data(), m.data());
    }
    EXPECT_FALSE(lib.find(xstring("b")).isValid());

    // By identifier a; then by name m gives the only live one, a.
    Module a = lib.load(xstring("a"));
    EXPECT_EQ(a.description().str(), "From a.yang.");
    EXPECT_EQ(lib.load(xstring("m")).data(), a.data());
    ASSERT_EQ(a.objects().size(), 1u);
    EXPECT_EQ(a.objects()[0].name().str(), "from-a");
}

TEST_F(ApiViewTest, FoldersWithoutModulesFailWith204AndNoEngineWith7) {
    TempDir empty;
    TempDir onlyOthers;
    onlyOthers.write("notes.yang", "revision 2026-01-01;\nmodule late {\n}\n");
    onlyOthers.write("half.yang", "module\n");
    onlyOthers.write("broken.yin", "<?xml version=\"1.0\"?>\n<container name=\"c\"/>\n");
    onlyOthers.write("module.txt", "module txt {\n}\n");
    std::filesystem::create_directory(onlyOthers.path() / "sub.yang");
    std::ofstream(onlyOthers.path() / "sub.yang" / "in.yang") << "module in {\n}\n";
    for (const auto *dir : {&empty, &onlyOthers}) {
        std::string what;
        EXPECT_EQ(statusOf([&] { Library lib(dir->path()); }, &what), 204) << dir->path();
        EXPECT_EQ(what.rfind("no *.yin or *.yang files in requested path", 0), 0u) << what;
    }
    // Positive control: one module file makes the folder a library.
    onlyOthers.write("ok.yang", "// note\nmodule 'ok'{ namespace urn:ok; prefix ok; }\n");
    Library lib(onlyOthers.path());
    ASSERT_EQ(lib.availableModules().size(), 1u);
    EXPECT_EQ(lib.availableModules().begin()->name.str(), "ok");

    apitest::ApiEngine::stop();
    EXPECT_EQ(statusOf([&] { Library none(onlyOthers.path()); }), 7);
}

TEST(ApiTokenizer, ReadsWordsAcrossLinesLikeAnIstream) {
    struct {
        const char *text;
        std::vector<std::string> words;
    } const cases[] = {
        {"module foo {\n}\n", {"module", "foo", "{", "}"}},
        {"\n\n  \t\nmodule\n\nfoo\n{", {"module", "foo", "{"}},
        {"module foo{", {"module", "foo{"}},
        {"", {}},
        {"   \n\t\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string file = (std::filesystem::temp_directory_path() /
                            ("api-tok-" + std::to_string(getpid()) + ".yang"))
                               .string();
        std::ofstream(file) << c.text;
        std::ifstream in(file);
        quib::Tokenizer tok(in);
        std::vector<std::string> got;
        for (std::string w = tok.next(); !w.empty(); w = tok.next()) got.push_back(w);
        EXPECT_EQ(got, c.words);
        EXPECT_EQ(tok.next(), "");  // stays at the end
        std::filesystem::remove(file);
    }
    std::ifstream missing("/nonexistent/api-tok.yang");
    quib::Tokenizer none(missing);
    EXPECT_EQ(none.next(), "");
}

TEST_F(ApiViewTest, ScanReadsTheFirstStatementOfEachFile) {
    struct {
        const char *file;
        const char *text;
        const char *name;  // nullptr: not indexed
    } const cases[] = {
        {"plain.yang", "module plain {\n}\n", "plain"},
        {"sub.yang", "submodule sub {\n belongs-to plain { prefix p; }\n}\n", "sub"},
        {"dq.yang", "module \"dq\" {}", "dq"},
        {"gluedcomment.yang", "module gc// trailing\n{\n}\n", "gc"},
        {"block.yang", "/* a */ /* b\n c */ module bk /* mid */ { }", "bk"},
        {"tabs.yang", "\t\r\nmodule\ttabs\t{", "tabs"},
        {"bom.yang", "\xEF\xBB\xBFmodule bom {}", "bom"},
        {"prefixed.yin", "<y:module xmlns:y=\"urn:ietf:params:xml:ns:yang:yin:1\" name='py'>", "py"},
        {"yinsub.yin", "<!DOCTYPE x>\n<submodule\n  name=\"ys\">", "ys"},
        {"statement.yang", "revision 2026-01-01;\nmodule late {}\n", nullptr},
        {"nobrace.yang", "module nb;\n", nullptr},
        {"unclosed.yang", "/* module hidden {\n", nullptr},
        {"empty.yang", "", nullptr},
        {"noname.yin", "<module xmlns=\"urn:x\">", nullptr},
        {"other.yin", "<container name=\"c\"/>", nullptr},
        {"upper.YANG", "module upper {}", nullptr},
    };
    TempDir dir;
    for (const auto &c : cases) dir.write(c.file, c.text);
    Library lib(dir.path());
    std::map<std::string, std::string> indexed;
    for (const auto &m : lib.availableModules()) indexed[m.identifier.str()] = m.name.str();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string stem = std::filesystem::path(c.file).stem().string();
        auto it = indexed.find(stem);
        if (c.name == nullptr) {
            EXPECT_EQ(it, indexed.end());
        } else {
            ASSERT_NE(it, indexed.end());
            EXPECT_EQ(it->second, c.name);
        }
    }
}
