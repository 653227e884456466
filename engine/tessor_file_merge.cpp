// Saving a shared per-user file: the three-way merge of its named entries, the
// baselines it needs, and the lock that lets clients saving at once take turns.

#include "pemb/tessor_file_merge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

// Another client holds the lock only while it reads, merges and writes one file.
constexpr auto kLockWait = std::chrono::seconds(5);
// The wait is polled because a blocking flock has no time limit of its own. With these values a
// save tries about 500 times at most before it goes on without the lock.
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// The NUL between the two parts keeps keys unambiguous: "ab" with "c" and "a" with "bc" would
// otherwise both give "abc".
std::string key_of(const tessor_file_entry_t &entry) {
    std::string key = entry.what;
    key.push_back('\0');
    key += entry.name;
    return key;
}

// The first entry of each key: a file that holds a name twice is merged by its first.
std::unordered_map<std::string, const tessor_file_entry_t *>
index_of(const tessor_file_entries_t &entries) {
    // The index holds pointers into 'entries', so that container must outlive it and must not grow
    // meanwhile. A duplicate is ignored because emplace leaves an existing key alone.
    std::unordered_map<std::string, const tessor_file_entry_t *> index;
    index.reserve(entries.size());
    for (const auto &entry : entries) {
        index.emplace(key_of(entry), &entry);
    }
    return index;
}

const std::string *find_text(const std::unordered_map<std::string, std::string> &texts,
                             const std::string &key) {
    auto it = texts.find(key);
    return it != texts.end() ? &it->second : nullptr;
}

// Whether an entry differs between a baseline text and a text now (NULL: absent).
bool differs(const std::string *then, const std::string *now) {
    if (then == nullptr || now == nullptr) {
        // At least one side is NULL here, so comparing the pointers is enough: two absent entries
        // are equal, an absent and a present one differ.
        return then != now;
    }
    return *then != *now;
}

struct baseline_rec_t {
    std::string path;  // the expanded default file these texts are of
    tessor_file_baseline_t texts;
};

// One per kind (engine thread only).
std::map<uint32_t, baseline_rec_t> &baselines() {
    static std::map<uint32_t, baseline_rec_t> table;
    return table;
}

// The kind's baseline for 'path'; one of another path (the setting changed) is dropped.
tessor_file_baseline_t &baseline_for(uint32_t kind, const std::string &path) {
    // A kind seen for the first time gets an empty record, whose path then differs and is set
    // below. The returned reference survives records added for other kinds, but not the forget
    // functions.
    baseline_rec_t &rec = baselines()[kind];
    if (rec.path != path) {
        rec = baseline_rec_t{path, {}};
    }
    return rec.texts;
}

struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};

status_t expand(const xmlChar *file, std::string *out) {
    status_t res = STATUS_OK;
    std::unique_ptr<xmlChar, FreeText> expanded(qorv_get_source(file, &res));
    if (expanded == nullptr || res != STATUS_OK) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    *out = C(expanded.get());
    return STATUS_OK;
}

// Carries the arguments of write_entries through a plain void pointer. Both pointers are borrowed
// and must stay valid until write_def_tessor_file returns.
struct write_job_t {
    TessorFileFormat *format;
    const std::vector<const tessor_file_entry_t *> *entries;
};

status_t write_entries(const char *temp_path, void *cookie) {
    const auto *job = static_cast<const write_job_t *>(cookie);
    return job->format->write(temp_path, *job->entries);
}

void warn_conflict(const tessor_file_conflict_t &conflict, const std::string &path) {
    const tessor_file_entry_t &e = *conflict.entry;
    switch (conflict.kind) {
    case TESSOR_MERGE_BOTH_CHANGED:
        log_warn("\nWarning: %s '%s' was also changed by another client; this client's "
                 "version is saved in '%s'\n",
                 e.what.c_str(), e.name.c_str(), path.c_str());
        break;
    case TESSOR_MERGE_DELETED_THERE:
        log_warn("\nWarning: %s '%s' was deleted by another client; this client's version "
                 "is saved in '%s'\n",
                 e.what.c_str(), e.name.c_str(), path.c_str());
        break;
    case TESSOR_MERGE_CHANGED_THERE:
        log_warn("\nWarning: %s '%s' was changed by another client; it stays in '%s', not "
                 "deleted\n",
                 e.what.c_str(), e.name.c_str(), path.c_str());
        break;
    }
}

}  // namespace

// The result holds pointers into 'mine' and 'disk', not copies, so both must outlive it. This
// client's entries come first in their own order, followed by those found only in the file.
// Nothing is written and no baseline is changed here.
std::vector<const tessor_file_entry_t *>
tessor_file_merge(const tessor_file_baseline_t &base, const tessor_file_entries_t &mine,
                  const tessor_file_entries_t &disk,
                  std::vector<tessor_file_conflict_t> *conflicts) {
    const auto mine_index = index_of(mine);
    const auto disk_index = index_of(disk);
    std::vector<const tessor_file_entry_t *> out;
    out.reserve(mine.size() + disk.size());
    auto conflict = [conflicts](const tessor_file_entry_t *entry, tessor_merge_conflict_t kind) {
        if (conflicts != nullptr) {
            conflicts->push_back({entry, kind});
        }
    };
    // The entry to write for one key (NULL: none), given both sides now.
    auto decide = [&](const std::string &key, const tessor_file_entry_t *now,
                      const tessor_file_entry_t *there) -> const tessor_file_entry_t * {
        // Each side is compared with its own baseline, never directly with the other's. If both
        // baselines say "A", this client now has "B" and the file still "A", only this side
        // changed and "B" is written.
        const bool changed_here =
            differs(find_text(base.mine, key), now != nullptr ? &now->text : nullptr);
        const bool changed_there =
            differs(find_text(base.disk, key), there != nullptr ? &there->text : nullptr);
        // The file's state wins when nothing changed here, and that includes a deletion: 'there'
        // is then NULL and the entry is left out, although this client still holds it.
        if (!changed_here) {
            return there;
        }
        // Only this side changed, or both arrived at the same text, so there is nothing to warn
        // about. A NULL 'now' carries this client's deletion into the file.
        if (!changed_there || (now != nullptr && there != nullptr && now->text == there->text)) {
            return now;
        }
        if (now != nullptr) {
            conflict(now, there != nullptr ? TESSOR_MERGE_BOTH_CHANGED
                                           : TESSOR_MERGE_DELETED_THERE);
            return now;
        }
        // This client deleted the entry and the other side changed it too. If it is still in the
        // file it is kept with a warning; if both deleted it, NULL is returned without one.
        if (there != nullptr) {
            conflict(there, TESSOR_MERGE_CHANGED_THERE);
        }
        return there;
    };
    for (const auto &entry : mine) {
        const std::string key = key_of(entry);
        // Comparing addresses tells the indexed first entry from a later one with the same key,
        // even when their texts are equal.
        if (mine_index.at(key) != &entry) {
            continue;  // a second entry of one name
        }
        auto there = disk_index.find(key);
        const tessor_file_entry_t *pick =
            decide(key, &entry, there != disk_index.end() ? there->second : nullptr);
        if (pick != nullptr) {
            out.push_back(pick);
        }
    }
    // The file's entries this client does not have, decided once per name: a name the
    // file holds twice keeps both, as the other client left them.
    std::unordered_set<std::string> kept;
    for (const auto &entry : disk) {
        std::string key = key_of(entry);
        if (mine_index.count(key) != 0) {
            continue;
        }
        // Only the first entry of a name is decided, and later ones follow it through 'kept'. If
        // this client deleted a name that the file holds twice unchanged, the first gives NULL,
        // the name never enters 'kept', and both go.
        if (disk_index.at(key) == &entry) {
            if (decide(key, nullptr, &entry) == nullptr) {
                continue;
            }
            kept.insert(std::move(key));
        } else if (kept.count(key) == 0) {
            continue;
        }
        out.push_back(&entry);
    }
    return out;
}

void tessor_file_loaded(uint32_t kind, const xmlChar *path, const tessor_file_entries_t *disk,
                        const tessor_file_entries_t &mine) {
    if (path == nullptr || disk == nullptr || !is_def_tessor_file(kind, path)) {
        return;
    }
    // The path has to be spelled as the save expands it. Any other spelling counts as a different
    // file and drops the baseline.
    tessor_file_baseline_t &base = baseline_for(kind, C(path));
    const auto mine_index = index_of(mine);
    // Each entry read is now as this read found it, also one read or written before: a
    // reload's values came from this read, and so must the next save's comparison.
    // Entries this read did not see keep theirs: the load left their values alone.
    for (const auto &[key, entry] : index_of(*disk)) {
        auto own = mine_index.find(key);
        if (own != mine_index.end()) {
            base.mine[key] = own->second->text;
        } else {
            // The file has the entry but this client does not. With no text on this side, the next
            // merge sees absent then and absent now, hence no change here, and leaves the file's
            // entry in place.
            base.mine.erase(key);
        }
        base.disk[key] = entry->text;
    }
}

status_t tessor_file_save_merged(uint32_t kind, const xmlChar *file,
                                 const tessor_file_entries_t &mine, TessorFileFormat &format) {
    if (file == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    std::string path;
    status_t res = expand(file, &path);
    if (res != STATUS_OK) {
        return res;
    }
    std::vector<const tessor_file_entry_t *> out;
    write_job_t job{&format, &out};
    // A file other than the kind's default is written whole from this client's entries, without
    // lock, merge or baseline.
    if (!is_def_tessor_file(kind, X(path.c_str()))) {
        for (const auto &entry : mine) {
            out.push_back(&entry);
        }
        return write_def_tessor_file(kind, X(path.c_str()), write_entries, &job);
    }

    // Taken before the read and held until return, so that no client using the same lock can write
    // between this read, the write and the read-back.
    TessorFileLock lock(path);
    tessor_file_entries_t disk;
    bool exists = false;
    res = format.read(path.c_str(), &exists, &disk);
    if (res != STATUS_OK) {
        // What cannot be read cannot be merged: the file stays as it is.
        log_error("\nError: '%s' cannot be read (%s); it is not written over\n", path.c_str(),
                  tessor_file_read_failure(X(path.c_str()), res));
        return res;
    }
    tessor_file_baseline_t &base = baseline_for(kind, path);
    std::vector<tessor_file_conflict_t> conflicts;
    // 'job' points at 'out' itself, so assigning the merge result here is what hands it to
    // write_entries.
    out = tessor_file_merge(base, mine, disk, &conflicts);
    res = write_def_tessor_file(kind, X(path.c_str()), write_entries, &job);
    // After a failed write the old baseline stays, so the next save still sees the same changes.
    // The conflict warnings wait for success because they say what the file now holds.
    if (res != STATUS_OK) {
        return res;
    }
    for (const auto &c : conflicts) {
        warn_conflict(c, path);
    }
    // The file is this client's write now, and its entries are what this client has.
    // The file's side is read back, so that it compares with the next read as it reads.
    tessor_file_baseline_t written;
    // A separate container is needed because 'out' points into 'disk'. Reading again may also free
    // the values behind the items, as TessorConfFile does, so the fallback below uses only names
    // and texts.
    tessor_file_entries_t reread;
    const bool read_back = format.read(path.c_str(), &exists, &reread) == STATUS_OK;
    if (read_back) {
        for (const auto &entry : reread) {
            written.disk.emplace(key_of(entry), entry.text);
        }
    } else {
        for (const tessor_file_entry_t *entry : out) {
            written.disk.emplace(key_of(*entry), entry->text);
        }
    }
    // This side records what the client holds, not what was written. An entry added by another
    // client is thus only in the file's baseline, and the next save does not take its absence here
    // for a deletion.
    for (const auto &entry : mine) {
        written.mine.emplace(key_of(entry), entry.text);
    }
    base = std::move(written);
    return STATUS_OK;
}

// Without a baseline, the next save treats every entry on either side as changed: differing texts
// give a warning and this client's version wins, while entries only in the file stay.
void tessor_file_forget_baselines(void) { baselines().clear(); }

void tessor_file_forget_baseline(uint32_t kind) { baselines().erase(kind); }

// Each entry's item points at a child of 'top', so the entries can be written only while that tree
// lives. A child without a name gets an empty one, and such children of the same kind share a key.
tessor_file_entries_t tessor_conf_entries(const val_value_t *top) {
    tessor_file_entries_t out;
    for (val_value_t *entry = val_get_first_child(top); entry != nullptr;
         entry = val_get_next_child(entry)) {
        val_value_t *name = val_find_child(entry, nullptr, X("name"));
        std::unique_ptr<xmlChar, FreeText> text(
            conf_write_val_text(entry, 0, tessor_vars_get_defindent(), false));
        out.push_back({val_name(entry) != nullptr ? C(val_name(entry)) : "entry",
                       name != nullptr && name->str != nullptr ? C(name->str) : "",
                       text != nullptr ? C(text.get()) : "", entry});
    }
    return out;
}

TessorConfFile::~TessorConfFile() { val_free_value(disk_); }

// The caller owns the result. NULL means either no template or no memory, which the callers tell
// apart by looking at top_.
val_value_t *TessorConfFile::new_top() const {
    if (top_ == nullptr) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (val != nullptr) {
        val_init_from_template(val, top_);
    }
    return val;
}

status_t TessorConfFile::read(const char *path, bool *exists, tessor_file_entries_t *out) {
    *exists = false;
    // Items handed out by the previous read pointed into this tree, so they must not be used once
    // another read begins.
    val_free_value(disk_);
    disk_ = new_top();
    if (disk_ == nullptr) {
        return top_ == nullptr ? STATUS_OPERATION_FAILED : STATUS_INTERNAL_MEM;
    }
    status_t res =
        conf_parse_val_from_filespec_ex(X(path), X(source_), disk_, false, false, exists);
    if (res == STATUS_OK && *exists) {
        *out = tessor_conf_entries(disk_);
    }
    return res;
}

status_t TessorConfFile::write(const char *temp_path,
                               const std::vector<const tessor_file_entry_t *> &entries) {
    val_value_t *top = new_top();
    if (top == nullptr) {
        return top_ == nullptr ? STATUS_OPERATION_FAILED : STATUS_INTERNAL_MEM;
    }
    std::unique_ptr<val_value_t, void (*)(val_value_t *)> owner(top, val_free_value);
    for (const tessor_file_entry_t *entry : entries) {
        // The items still belong to the trees they were taken from, so clones are attached to the
        // new top and the originals stay untouched.
        val_value_t *copy = val_clone(static_cast<const val_value_t *>(entry->item));
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_add_child(copy, top);
    }
    std::unique_ptr<xmlChar, FreeText> text(
        conf_write_val_text(top, 0, tessor_vars_get_defindent(), false));
    if (text == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    FILE *fp = fopen(temp_path, "w");
    if (fp == nullptr) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    const size_t len = strlen(C(text.get()));
    const bool ok = fwrite(text.get(), 1, len, fp) == len;
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts too, since buffered data may fail only when flushed.
    if (fclose(fp) != 0 || !ok) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return STATUS_OK;
}

// The lock sits on a file of its own, which is left in place afterwards: were it removed, one
// client could hold the old file while another locks a new one. A second lock on the same path
// within this process waits as well, since flock belongs to each open.
TessorFileLock::TessorFileLock(const std::string &path) {
    const std::string lock_path = path + ".lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
    // lock on. O_NOFOLLOW makes the open fail on a symbolic link, and the save then runs unlocked.
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        log_debug("\nNo lock file '%s' (%s); saving without it", lock_path.c_str(),
                  strerror(errno));
        return;
    }
    const auto end = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // The deadline is checked only after a failed attempt, so at least one is made. A held
        // lock or an interrupting signal leads to another try; any other error ends the wait at
        // once.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > end) {
            log_warn("\nWarning: '%s' stays locked by another client; saving without the "
                     "lock\n",
                     lock_path.c_str());
            ::close(fd_);
            // Marks the lock as not held, so the destructor does not close a descriptor number
            // that may since belong to another file.
            fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

TessorFileLock::~TessorFileLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}
