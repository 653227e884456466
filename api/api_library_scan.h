// The head of a module file: the keyword and name of its first statement (YANG) or of
// its root element (YIN). Internal to the library scan.
#ifndef VELORIN_API_LIBRARY_SCAN_H
#define VELORIN_API_LIBRARY_SCAN_H

#include <istream>
#include <string>

namespace quib::detail {

struct module_head_t {
    std::string keyword;  // "module" or "submodule"; empty when the file starts neither
    std::string name;
};

module_head_t readYangHead(std::istream &in);
module_head_t readYinHead(std::istream &in);

enum class head_read_t { read, unreadable, not_regular };

// The head of the module file at 'path' (YANG or YIN) into *head. Only a regular file is
// read: a FIFO or a device named like a module would block the scan or never end.
head_read_t readModuleHead(const std::string &path, bool yang, module_head_t *head);

}  // namespace quib::detail

#endif
