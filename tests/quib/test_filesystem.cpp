// quib::filesystem: path parts, null texts and a non-recursive directory walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "quib/filesystem.h"

namespace qfs = quib::filesystem;

// Checks quib::filesystem with a table of path texts and with a real directory tree. The path
// cases touch no files: a text is split into stem and extension and must also come back unchanged.
// The walk test builds its own tree in the system temporary directory, with the process id in its
// name so that parallel runs do not collide.
TEST(Filesystem, PathParts) {
    const struct {
        const char *text;
        const char *ext;
        const char *stem;
    } cases[] = {
        {"/m/ietf-interfaces.yang", ".yang", "ietf-interfaces"},
        {"mod@2024-01-01.yin", ".yin", "mod@2024-01-01"},
        {"UPPER.YANG", ".YANG", "UPPER"},  // case kept: callers compare exactly
        {"/dir/noext", "", "noext"},
        {"/dir/.hidden", "", ".hidden"},
        {"a.b.yang", ".yang", "a.b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        qfs::path p(c.text);
        EXPECT_EQ(p.extension().string(), c.ext);
        EXPECT_EQ(p.stem().string(), c.stem);
        EXPECT_EQ(p.string(), c.text);
        EXPECT_STREQ(p.c_str(), c.text);  // native form for opening
        EXPECT_EQ(qfs::path(std::string(c.text)), p);
    }
    EXPECT_TRUE(qfs::path(static_cast<const char *>(nullptr)).empty());
}

TEST(Filesystem, DirectoryWalkIsNotRecursive) {
    qfs::path dir = std::filesystem::temp_directory_path() /
                    ("quib_fs_" + std::to_string(::getpid()));
    // A tree left by an earlier process with the same id would add names to the sets below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    for (const char *name : {"a.yang", "b.yin", "c.txt", "sub/d.yang"}) {
        std::ofstream(dir / name) << "module x {}";
    }
    std::set<std::string> files;
    std::set<std::string> dirs;
    // A default-constructed iterator marks the end. The walk visits sub but not sub/d.yang inside
    // it, so files gets three names and dirs one.
    for (qfs::directory_iterator it(dir); it != qfs::directory_iterator(); ++it) {
        (qfs::is_directory(*it) ? dirs : files).insert(it->path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.yang", "b.yin", "c.txt"}));
    EXPECT_EQ(dirs, (std::set<std::string>{"sub"}));
    std::filesystem::remove_all(dir);

    // dir itself is gone by now. The constructor must throw, not quietly give an end iterator.
    EXPECT_THROW(qfs::directory_iterator(dir / "missing"), qfs::filesystem_error);
}
