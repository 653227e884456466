/*
 * quib::Library: the index of one folder of YANG module files (not its subfolders),
 * from which a program lists modules and loads them on demand through quib::Module.
 *
 * The scan reads only the head of each ".yang" and ".yin" file: for YANG the first
 * statement (comments skipped, a brace glued to the name split off, quotes removed),
 * for YIN the root element and its name attribute. Files that do not start a module or
 * submodule are skipped silently; what is no regular file (a FIFO, a device) is not read,
 * and a warning names it. The identifier of a module is its file's stem; two
 * files may declare the same module name, and availableModules marks them.
 *
 * quib::Tokenizer reads a text file word by word (white space separates words), line by
 * line, as an istream's formatted extraction does.
 *
 * Not for: subfolders, rescanning (the index is built once), use by several threads at
 * once (one library object belongs to one thread at a time).
 */
#ifndef VELORIN_PEMB_API_LIBRARY_H
#define VELORIN_PEMB_API_LIBRARY_H

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "pemb/api_module.h"
#include "pemb/pemb_export.h"
#include "quib/filesystem.h"
#include "quib/xstring.h"

namespace quib {

class PEMB_EXPORT Tokenizer {
public:
    explicit Tokenizer(std::ifstream &file);
    // The next word, or an empty text at the end of the file.
    std::string next();

private:
    bool end_;
    std::ifstream &file_;
    std::istringstream line_;
};

class PEMB_EXPORT Library {
public:
    struct module_t {
        xstring name;
        xstring identifier;
        mutable bool duplicateName = false;

        bool operator<(const module_t &other) const {
            int c = name.compare(other.name);
            return c != 0 ? c < 0 : identifier.compare(other.identifier) < 0;
        }
    };

    struct moduledata_t {
        xstring moduleName;
        filesystem::path path;
        std::weak_ptr<Module::data_t> module;
    };

    // Scans the folder: 7 without an engine, 204 when no file is indexed.
    explicit Library(const filesystem::path &directory);

    std::set<module_t> availableModules() const;
    // A live module by identifier, else by module name (the last live match); an invalid
    // handle when none. Never loads.
    Module find(const xstring &identifierOrName) const;
    // As find, else loads by identifier or by the last entry with that module name; 236
    // when the text is neither.
    Module load(const xstring &identifierOrName) const;

private:
    struct key_order_t {
        bool operator()(const xstring &a, const xstring &b) const { return a.compare(b) < 0; }
    };

    Module loadEntry(moduledata_t &entry) const;

    std::string directory_;
    mutable std::map<xstring, moduledata_t, key_order_t> modules_;
};

}  // namespace quib

#endif
