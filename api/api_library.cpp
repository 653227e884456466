// quib::Library: the folder scan (heads only, no parsing), the index by file stem, and
// find/load through the module view keyed by the file's path.
#include "pemb/api_library.h"

#include "api_library_scan.h"
#include "pemb/api_engine_seam.h"
#include "qorv/log.h"

namespace quib {

// Splits a text file into words, and indexes a directory of YANG and YIN files so modules can be
// looked up by file stem or declared name. The Library constructor fills modules_; find and load
// try the stem first, then the name. find returns only what is already live, while load falls back
// to building a Module from the file's path. Entries hold weak references, so a Library keeps no
// module alive.
Tokenizer::Tokenizer(std::ifstream &file) : end_(!file.is_open()), file_(file) {
    // An empty line stream in a failed state: the first call reads the first line.
    line_.setstate(std::ios::failbit);
}

// The fail state of line_ means "fetch another line". For the text "a b", an empty line, then "c",
// the calls give a, b, c and from then on an empty string, since end_ stays set.
std::string Tokenizer::next() {
    for (;;) {
        if (end_) {
            return {};
        }
        if (line_.fail()) {
            std::string line;
            std::getline(file_, line, file_.widen('\n'));
            // getline fails only when it extracted nothing, so a last line without a newline is
            // still split into words.
            if (file_.fail()) {
                end_ = true;
                return {};
            }
            line_.clear();
            line_.str(line);
        }
        std::string word;
        line_ >> word;
        if (!word.empty()) {
            return word;
        }
        line_.setstate(std::ios::failbit);
    }
}

Library::Library(const filesystem::path &directory) : directory_(directory.string()) {
    if (!detail::apiEngineExists()) {
        detail::apiFail("VudeVIR object not initialized", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    for (filesystem::directory_iterator it(directory), end; it != end; ++it) {
        if (filesystem::is_directory(it->path())) {
            continue;
        }
        const std::string ext = it->path().extension().string();
        const bool yang = ext == ".yang";
        if (!yang && ext != ".yin") {
            continue;
        }
        detail::module_head_t head;
        const detail::head_read_t read = detail::readModuleHead(it->path().native(), yang, &head);
        if (read == detail::head_read_t::not_regular) {
            log_warn("\nWarning: '%s' is not a regular file; not read for the module library\n",
                     it->path().c_str());
            continue;
        }
        if (read != detail::head_read_t::read || head.keyword.empty()) {
            continue;
        }
        // The key is the stem, so foo@2020-01-01.yang is filed under foo@2020-01-01. foo.yang and
        // foo.yin share one entry, and the one the iterator gives later sets the name and path.
        moduledata_t &entry = modules_[xstring(it->path().stem().string())];
        entry.moduleName = xstring(head.name);
        entry.path = it->path();
        entry.module.reset();
    }
    if (modules_.empty()) {
        detail::apiFail("no *.yin or *.yang files in requested path; not a valid library directory",
                        STATUS_BAD_PATH);
    }
}

std::set<Library::module_t> Library::availableModules() const {
    std::set<module_t> out;
    for (const auto &[identifier, entry] : modules_) {
        out.insert(module_t{entry.moduleName, identifier, false});
    }
    // Comparing neighbours finds duplicates only because the set's order puts equal names side by
    // side; three files declaring foo are all marked, the middle one twice.
    for (auto it = out.begin(); it != out.end(); ++it) {
        auto nextIt = std::next(it);
        if (nextIt != out.end() && it->name == nextIt->name) {
            it->duplicateName = true;
            nextIt->duplicateName = true;
        }
    }
    return out;
}

Module Library::find(const xstring &x) const {
    if (auto it = modules_.find(x); it != modules_.end()) {
        return Module(it->second.module.lock());
    }
    std::shared_ptr<Module::data_t> result;
    for (const auto &[identifier, entry] : modules_) {
        if (entry.moduleName == x) {
            if (auto live = entry.module.lock()) {
                result = std::move(live);
            }
        }
    }
    return Module(std::move(result));
}

Module Library::loadEntry(moduledata_t &entry) const {
    if (auto live = entry.module.lock()) {
        return Module(std::move(live));
    }
    Module made(xstring(entry.path.string()), xstring(), false);
    entry.module = made.data();
    return made;
}

Module Library::load(const xstring &x) const {
    if (auto it = modules_.find(x); it != modules_.end()) {
        return loadEntry(it->second);
    }
    std::shared_ptr<Module::data_t> result;
    // Several files may declare the same name: a live record wins over loading, and with none live
    // the last match in map order is loaded.
    moduledata_t *lastMatch = nullptr;
    for (auto &[identifier, entry] : modules_) {
        if (entry.moduleName == x) {
            if (auto live = entry.module.lock()) {
                result = std::move(live);
            }
            lastMatch = &entry;
        }
    }
    if (result) {
        return Module(std::move(result));
    }
    if (lastMatch == nullptr) {
        detail::apiFail("no module by the given name or identifier found in this library",
                        STATUS_MODULE_NOT_FOUND);
    }
    return loadEntry(*lastMatch);
}

}  // namespace quib
