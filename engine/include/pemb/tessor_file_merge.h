/*
 * Saving a per-user file that other clients of the same user share. The aliases, the
 * global variables, the saved profiles and the test suites each hold independent, named
 * entries; several clients may read the same file, change their own copies and save
 * them one after the other. A save of the kind's default file therefore writes the
 * three-way merge of
 *   - the file as this client last read or wrote it (its baseline),
 *   - the file as it is now (another client may have saved since),
 *   - this client's entries now:
 * an entry only another client added, changed or deleted stays as that client left it;
 * an entry only this client added, changed or deleted is written as this client has it;
 * an entry both changed differently is written as this client has it (the later save
 * wins) with a warning naming it; an entry this client deleted that another changed is
 * kept, with a warning. Nothing one client saved disappears because another quit.
 *
 * The read, the merge and the write run under a lock on "<file>.lock" beside the file,
 * so that clients saving at the same moment take turns; the write goes through a
 * temporary file renamed over the target, with the kind's file mode (0600 for files
 * that hold passwords). A file named otherwise than the kind's default is written whole,
 * as asked.
 *
 * The baselines are process-wide, one per kind, used from the engine thread only;
 * reset_tessor_file_bookkeeping forgets them.
 *
 * Not for: how a kind reads and writes its entries (each loader and saver, through a
 * TessorFileFormat); the command history (tessor_history.h), whose lines are
 * appended rather than merged by name, but which takes the same lock.
 */
#ifndef VELORIN_PEMB_TESSOR_FILE_MERGE_H
#define VELORIN_PEMB_TESSOR_FILE_MERGE_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

/* One named entry of a per-user file. */
struct tessor_file_entry_t {
    std::string what;            /* names the kind of entry in messages: "alias" */
    std::string name;            /* unique with 'what' within the file */
    std::string text;            /* its whole stored form: equal texts, equal entries */
    const void *item = nullptr;  /* the kind's own record of it, for its writer */
};
using tessor_file_entries_t = std::vector<tessor_file_entry_t>;

/* How one kind reads its file as entries and writes a list of them. */
class PEMB_EXPORT TessorFileFormat {
public:
    virtual ~TessorFileFormat() = default;
    /* The entries of the file 'path' as it is now, in file order; *exists FALSE (and 0)
     * when there is no file. A file that cannot be read gives its status. */
    virtual status_t read(const char *path, bool *exists, tessor_file_entries_t *out) = 0;
    /* Writes exactly 'entries', in order, to the new, empty file 'temp_path'. */
    virtual status_t write(const char *temp_path,
                           const std::vector<const tessor_file_entry_t *> &entries) = 0;
};

/* The entries of a file that holds one container in the configuration text syntax (the
 * profile files, the test suites): each child of 'top' (which must outlive them), named by
 * its node and its "name" child, with its configuration text. */
PEMB_EXPORT tessor_file_entries_t tessor_conf_entries(const val_value_t *top);

/* The format of such a file: 'top' is the container's schema node, 'source' names the
 * file in the parser's messages ("saved users"). */
class PEMB_EXPORT TessorConfFile : public TessorFileFormat {
public:
    TessorConfFile(obj_template_t *top, const char *source) : top_(top), source_(source) {}
    ~TessorConfFile() override;
    TessorConfFile(const TessorConfFile &) = delete;
    TessorConfFile &operator=(const TessorConfFile &) = delete;
    status_t read(const char *path, bool *exists, tessor_file_entries_t *out) override;
    status_t write(const char *temp_path,
                   const std::vector<const tessor_file_entry_t *> &entries) override;

private:
    val_value_t *new_top() const;
    obj_template_t *top_;
    const char *source_;
    val_value_t *disk_ = nullptr;  // the file as read: its entries point into it
};

/* What the file held when this client last read or wrote it: each entry's text in the
 * file, and this client's own text of it then. Keys join 'what' and 'name'. */
struct tessor_file_baseline_t {
    std::unordered_map<std::string, std::string> disk;
    std::unordered_map<std::string, std::string> mine;
};

/* How an entry's merge needed a choice. */
enum tessor_merge_conflict_t {
    TESSOR_MERGE_BOTH_CHANGED,   /* both changed it: this client's version is written */
    TESSOR_MERGE_DELETED_THERE,  /* another client deleted it, this one changed it: written */
    TESSOR_MERGE_CHANGED_THERE,  /* this client deleted it, another changed it: kept */
};
struct tessor_file_conflict_t {
    const tessor_file_entry_t *entry;
    tessor_merge_conflict_t kind;
};

/* The three-way merge: the entries to write, in this order: this client's, each where
 * it stands in 'mine' (the file's version of it when only another client changed it),
 * then the file's entries that this client does not have. 'conflicts' (may be NULL)
 * receives the entries that needed a choice. */
PEMB_EXPORT std::vector<const tessor_file_entry_t *>
tessor_file_merge(const tessor_file_baseline_t &base, const tessor_file_entries_t &mine,
                  const tessor_file_entries_t &disk,
                  std::vector<tessor_file_conflict_t> *conflicts);

/* After a load of 'path' (expanded): 'disk' are the entries of the one read the load
 * took its values from (NULL: there was no file), 'mine' this client's entries once the
 * load is done. For the kind's default file, each entry read takes its baseline from
 * this read, also at a reload; an entry the read did not hold keeps its baseline (the
 * load did not touch its value). */
PEMB_EXPORT void tessor_file_loaded(uint32_t kind, const xmlChar *path,
                                    const tessor_file_entries_t *disk,
                                    const tessor_file_entries_t &mine);

/* Save this client's entries 'mine' to 'file' ("~" and "$HOME" expanded here) as the
 * module says: the default file of 'kind' through the merge under its lock, any other
 * file whole. Conflicts are warned about once the file is written. 0; the status of a
 * file that exists but cannot be read now (nothing written, "\nError: ..." logged); the
 * status of the write. Success clears the kind's changed flag, failure leaves it. */
PEMB_EXPORT status_t tessor_file_save_merged(uint32_t kind, const xmlChar *file,
                                             const tessor_file_entries_t &mine,
                                             TessorFileFormat &format);

/* Forget every baseline (start-up). */
PEMB_EXPORT void tessor_file_forget_baselines(void);
/* Forget the kind's baseline: this client's entries of that kind are gone from memory
 * (not deleted by the user), so none of them counts as read any more. */
PEMB_EXPORT void tessor_file_forget_baseline(uint32_t kind);

/* Holds "<path>.lock" (made 0600 when missing) locked while it lives. It waits a few
 * seconds at most: a lock another client holds longer, or a folder where no lock file
 * can be made, lets the save go on unlocked (logged). */
class PEMB_EXPORT TessorFileLock {
public:
    explicit TessorFileLock(const std::string &path);
    ~TessorFileLock();
    TessorFileLock(const TessorFileLock &) = delete;
    TessorFileLock &operator=(const TessorFileLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

#endif
