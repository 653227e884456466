// The command history file: load, and a save that adds this client's lines to what
// other clients saved.

#include "pemb/tessor_history.h"

#include <libtecla.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

constexpr const char *kComment = "#";

// One line of the file with the line editor's header before it.
struct record_t {
    std::string head;   // "# 20261214133524 0"; empty when the file had none
    std::string stamp;  // the head's time, "YYYYMMDDhhmmss" (compares in time order)
    std::string line;
};

// Two records are the same line when line and time agree; the head's group number
// is the editor's own business.
std::string identity(const record_t &rec) { return rec.stamp + '\n' + rec.line; }

struct baseline_t {
    std::string path;                  // the expanded default file
    std::vector<std::string> records;  // identities of its lines when last read or written
    bool cleared = false;              // "history clear" since then
};

baseline_t &baseline() {
    static baseline_t base;
    return base;
}

std::string stamp_of(const std::string &head) {
    size_t pos = head.find_first_not_of("# \t");
    std::string digits;
    while (pos < head.size() && head[pos] >= '0' && head[pos] <= '9') {
        digits.push_back(head[pos++]);
    }
    return digits;
}

// The file's records; *exists FALSE for a missing file. As the editor reads it: a line
// starting with the comment prefix is the head of the line after it.
status_t read_records(const std::string &path, bool *exists, std::vector<record_t> *out) {
    *exists = false;
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        return errno == ENOENT ? status_t{STATUS_OK} : status_t{STATUS_SYS_CANNOT_OPEN_FILE};
    }
    *exists = true;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len = 0;
    std::string head;
    bool have_head = false;
    while ((len = getline(&buf, &cap, fp)) >= 0) {
        std::string text(buf, static_cast<size_t>(len));
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (!have_head && text.compare(0, 1, kComment) == 0) {
            head = std::move(text);
            have_head = true;
            continue;
        }
        out->push_back({head, stamp_of(head), std::move(text)});
        head.clear();
        have_head = false;
    }
    const bool failed = ferror(fp) != 0;
    free(buf);
    fclose(fp);
    return failed ? status_t{STATUS_SYS_CANNOT_OPEN_FILE} : status_t{STATUS_OK};
}

// The lines the editor holds, oldest first, with heads as the editor writes them.
std::vector<record_t> editor_records(GetLine *gl) {
    std::vector<record_t> out;
    GlHistoryRange range = {};
    gl_range_of_history(gl, &range);
    if (range.nlines <= 0) {
        return out;
    }
    for (unsigned long id = range.oldest; id <= range.newest; ++id) {
        GlHistoryLine hl = {};
        if (gl_lookup_history(gl, id, &hl) == 0 || hl.line == nullptr) {
            continue;
        }
        struct tm tm = {};
        char stamp[32] = "";
        if (localtime_r(&hl.timestamp, &tm) != nullptr) {
            strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        }
        record_t rec;
        rec.stamp = stamp;
        rec.head = std::string(kComment) + " " + stamp + " " + std::to_string(hl.group);
        rec.line = hl.line;
        if (!rec.line.empty() && rec.line.back() == '\n') {
            rec.line.pop_back();
        }
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<std::string> identities(const std::vector<record_t> &records) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const auto &rec : records) {
        ids.push_back(identity(rec));
    }
    return ids;
}

// Counts of identities, taken one at a time.
class Tally {
public:
    explicit Tally(const std::vector<std::string> &ids) {
        for (const auto &id : ids) {
            ++counts_[id];
        }
    }
    bool take(const std::string &id) {
        auto it = counts_.find(id);
        if (it == counts_.end() || it->second == 0) {
            return false;
        }
        --it->second;
        return true;
    }

private:
    std::unordered_map<std::string, unsigned> counts_;
};

// The file's lines (without those of the baseline after a clear) and this client's new
// ones in time order; the newest that fit the editor's history.
std::vector<record_t> merge_records(GetLine *gl, const std::vector<record_t> &disk,
                                    const baseline_t &base) {
    Tally in_base(base.records);
    Tally on_disk(identities(disk));
    std::vector<record_t> fresh;
    for (auto &rec : editor_records(gl)) {
        const std::string id = identity(rec);
        if (!in_base.take(id) && !on_disk.take(id)) {
            fresh.push_back(std::move(rec));
        }
    }
    std::vector<record_t> kept;
    Tally cleared(base.cleared ? base.records : std::vector<std::string>());
    for (const auto &rec : disk) {
        if (!cleared.take(identity(rec))) {
            kept.push_back(rec);
        }
    }
    std::vector<record_t> merged;
    merged.reserve(kept.size() + fresh.size());
    size_t i = 0;
    size_t j = 0;
    while (i < kept.size() || j < fresh.size()) {
        if (j < fresh.size() && (i == kept.size() || fresh[j].stamp < kept[i].stamp)) {
            merged.push_back(std::move(fresh[j++]));
        } else {
            merged.push_back(std::move(kept[i++]));
        }
    }
    // As the editor counts its buffer: the text of each line and its end.
    GlHistorySize size = {};
    gl_size_of_history(gl, &size);
    GlHistoryState state = {};
    gl_state_of_history(gl, &state);
    size_t bytes = 0;
    size_t first = merged.size();
    while (first > 0) {
        const size_t need = merged[first - 1].line.size() + 1;
        const size_t count = merged.size() - first;
        const bool too_many =
            state.max_lines >= 0 && count >= static_cast<size_t>(state.max_lines);
        if (bytes + need > size.size || too_many) {
            break;
        }
        bytes += need;
        --first;
    }
    merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(first));
    return merged;
}

status_t write_records(const char *temp_path, void *cookie) {
    const auto *records = static_cast<const std::vector<record_t> *>(cookie);
    FILE *fp = fopen(temp_path, "w");
    if (fp == nullptr) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    bool ok = true;
    for (const auto &rec : *records) {
        if (!rec.head.empty()) {
            ok = ok && fprintf(fp, "%s\n", rec.head.c_str()) >= 0;
        }
        ok = ok && fprintf(fp, "%s\n", rec.line.c_str()) >= 0;
    }
    if (fclose(fp) != 0 || !ok) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return STATUS_OK;
}

status_t write_editor(const char *temp_path, void *cookie) {
    // -1: every line of the buffer.
    return gl_save_history(static_cast<GetLine *>(cookie), temp_path, kComment, -1) == 0
               ? STATUS_OK
               : STATUS_SYS_CANNOT_WRITE_FILE;
}

void remember(const std::string &path, const std::vector<record_t> &records) {
    baseline_t &base = baseline();
    base.path = path;
    base.records = identities(records);
    base.cleared = false;
}

struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};

}  // namespace

status_t tessor_history_load(GetLine *gl, const xmlChar *expanded) {
    if (gl == nullptr || expanded == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (gl_load_history(gl, C(expanded), kComment) != 0) {
        return STATUS_OPERATION_FAILED;
    }
    if (is_def_tessor_file(TESSOR_FILE_HISTORY, expanded)) {
        std::vector<record_t> records;
        bool exists = false;
        if (read_records(C(expanded), &exists, &records) == STATUS_OK) {
            remember(C(expanded), records);
        }
    }
    return update_def_tessor_file_mtime(TESSOR_FILE_HISTORY, expanded);
}

status_t tessor_history_save(GetLine *gl, const xmlChar *file) {
    if (gl == nullptr || file == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    std::unique_ptr<xmlChar, FreeText> expanded(qorv_get_source(file, &res));
    if (expanded == nullptr || res != STATUS_OK) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    const std::string path = C(expanded.get());
    if (!is_def_tessor_file(TESSOR_FILE_HISTORY, expanded.get())) {
        return write_def_tessor_file(TESSOR_FILE_HISTORY, expanded.get(), write_editor, gl);
    }
    TessorFileLock lock(path);
    std::vector<record_t> disk;
    bool exists = false;
    res = read_records(path, &exists, &disk);
    if (res != STATUS_OK) {
        log_error("\nError: '%s' cannot be read (%s); it is not written over\n", path.c_str(),
                  get_error_string(res));
        return res;
    }
    baseline_t &base = baseline();
    if (base.path != path) {
        base = baseline_t{path, {}, false};
    }
    std::vector<record_t> merged = merge_records(gl, disk, base);
    res = write_def_tessor_file(TESSOR_FILE_HISTORY, expanded.get(), write_records, &merged);
    if (res == STATUS_OK) {
        remember(path, merged);
    }
    return res;
}

void tessor_history_cleared(void) { baseline().cleared = true; }

void tessor_history_forget_baseline(void) { baseline() = baseline_t{}; }
