// The command history file: load, and a save that adds this client's lines to what
// other clients saved.

#include "pemb/tessor_history.h"

#include <libtecla.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_util.h"
#include "qorv/file_open.h"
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
    // The editor's lines that the file holds since then: those it was loaded with, or
    // those it had at the save. Only other lines are this client's to add; the file's
    // lines of other clients are no match for them, whatever their text and time.
    std::vector<std::string> known;
    // Whether 'known' accounts for the editor's lines. Not after a load of another file
    // or one that failed: then a line the file already holds is taken as known too.
    bool exact = true;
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

// The file's text; *exists FALSE (and 0) for a missing file.
status_t read_text(const std::string &path, bool *exists, std::string *out) {
    *exists = false;
    FILE *fp = qorv_file_fopen(path.c_str(), "r", QORV_FILE_REGULAR);
    if (fp == nullptr) {
        return errno == ENOENT ? status_t{STATUS_OK} : status_t{STATUS_SYS_CANNOT_OPEN_FILE};
    }
    *exists = true;
    char buf[8192];
    size_t got = 0;
    while ((got = fread(buf, 1, sizeof buf, fp)) > 0) {
        out->append(buf, got);
    }
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    return failed ? status_t{STATUS_SYS_CANNOT_OPEN_FILE} : status_t{STATUS_OK};
}

// The records of a history file's text. As the editor reads it: a line starting with
// the comment prefix is the head of the line after it.
std::vector<record_t> parse_records(const std::string &text) {
    std::vector<record_t> out;
    std::string head;
    bool have_head = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos
                                                                      : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!have_head && line.compare(0, 1, kComment) == 0) {
            head = std::move(line);
            have_head = true;
            continue;
        }
        out.push_back({head, stamp_of(head), std::move(line)});
        head.clear();
        have_head = false;
    }
    return out;
}

status_t read_records(const std::string &path, bool *exists, std::vector<record_t> *out) {
    std::string text;
    status_t res = read_text(path, exists, &text);
    if (res == STATUS_OK) {
        *out = parse_records(text);
    }
    return res;
}

// Loads the editor from 'text' (the file as read), so that the editor and the baseline
// come from one read. FALSE when that cannot be done here (the caller loads the file).
bool load_editor_from(GetLine *gl, const std::string &text, int *gl_res) {
    const int fd = memfd_create("tessor-history", MFD_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    // A missing name would load as an empty history: only a readable one is used.
    ok = ok && access(name.c_str(), R_OK) == 0;
    if (ok) {
        *gl_res = gl_load_history(gl, name.c_str(), kComment);
    }
    close(fd);
    return ok;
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
std::vector<record_t> merge_records(GetLine *gl, std::vector<record_t> editor,
                                    const std::vector<record_t> &disk, const baseline_t &base) {
    // Counted, not matched as a set: a line another client saved with the same text in
    // the same second is not this client's line.
    Tally known(base.known);
    Tally on_disk(base.exact ? std::vector<std::string>() : identities(disk));
    std::vector<record_t> fresh;
    for (auto &rec : editor) {
        const std::string id = identity(rec);
        if (!known.take(id) && !on_disk.take(id)) {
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

void remember(const std::string &path, const std::vector<record_t> &records,
              std::vector<std::string> known) {
    baseline() = baseline_t{path, identities(records), false, std::move(known), true};
}

struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};

}  // namespace

status_t tessor_history_load(GetLine *gl, const xmlChar *expanded) {
    if (gl == nullptr || expanded == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const std::string path = C(expanded);
    // The editor would wait for good on a FIFO's writer: only a regular file is read.
    // A missing one is an empty history.
    const int err = qorv_file_check(path.c_str(), QORV_FILE_REGULAR);
    if (err != 0 && err != ENOENT) {
        log_error("\nError: history file '%s' cannot be read (%s)\n", path.c_str(),
                  qorv_file_strerror(err));
        baseline().exact = false;
        return STATUS_OPERATION_FAILED;
    }
    std::string text;
    bool exists = false;
    int gl_res = 0;
    const bool one_read = is_def_tessor_file(TESSOR_FILE_HISTORY, expanded) &&
                          read_text(path, &exists, &text) == STATUS_OK &&
                          load_editor_from(gl, text, &gl_res);
    if (!one_read) {
        gl_res = gl_load_history(gl, path.c_str(), kComment);
    }
    if (one_read && gl_res == 0) {
        const std::vector<record_t> records = parse_records(text);
        remember(path, records, identities(records));
    } else {
        // The editor's lines are not all accounted for by the baseline.
        baseline().exact = false;
    }
    if (gl_res != 0) {
        return STATUS_OPERATION_FAILED;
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
                  tessor_file_read_failure(expanded.get(), res));
        return res;
    }
    baseline_t &base = baseline();
    if (base.path != path) {
        base = baseline_t{path, {}, false, std::move(base.known), base.exact};
    }
    std::vector<record_t> editor = editor_records(gl);
    std::vector<std::string> known = identities(editor);
    std::vector<record_t> merged = merge_records(gl, std::move(editor), disk, base);
    res = write_def_tessor_file(TESSOR_FILE_HISTORY, expanded.get(), write_records, &merged);
    if (res == STATUS_OK) {
        remember(path, merged, std::move(known));
    }
    return res;
}

void tessor_history_cleared(void) { baseline().cleared = true; }

void tessor_history_forget_baseline(void) { baseline() = baseline_t{}; }
