/*
 * quib::filesystem: paths and directory scanning for the C++ interface.
 *
 * std::filesystem with one difference: a path built from a null C text is the empty
 * path instead of undefined behaviour, since texts reach it from the C interface.
 * directory_iterator is non-recursive, yields entries in no particular order and
 * reports errors as std::filesystem::filesystem_error exceptions.
 *
 * Not for: recursive walks, file contents.
 */
#ifndef VELORIN_QUIB_FILESYSTEM_H
#define VELORIN_QUIB_FILESYSTEM_H

#include <filesystem>
#include <string>

namespace quib::filesystem {

class path : public std::filesystem::path {
public:
    path() = default;
    path(const char *text) : std::filesystem::path(text != nullptr ? text : "") {}  // NOLINT
    path(const std::string &text) : std::filesystem::path(text) {}                  // NOLINT
    path(const std::filesystem::path &p) : std::filesystem::path(p) {}              // NOLINT
};

using std::filesystem::directory_entry;
using std::filesystem::directory_iterator;
using std::filesystem::filesystem_error;
using std::filesystem::is_directory;

}  // namespace quib::filesystem

#endif
