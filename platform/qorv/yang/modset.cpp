// Module sets: one libyang context per module queue that receives loads. Loading parses
// and compiles with libyang (imports through our own search callback, so that the
// alternate path and the search-path order decide which file is used), then imports
// every module that the load brought in - and re-imports modules whose compiled tree a
// later augment or deviation changed; the replaced records go to the dead-module queue so
// that pointers held elsewhere stay valid.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>

#include "qorv/log.h"
#include "util/read_file.h"
#include "yang/yang_internal.h"

namespace qorv_internal {

size_t module_signature(const lys_module *m);

namespace {

std::unordered_map<dlq_hdrT *, ModSet *> &sets() {
    static std::unordered_map<dlq_hdrT *, ModSet *> s;
    return s;
}

thread_local std::string t_last_error;
thread_local std::set<std::string> t_other_revs;       // names found with other revisions
thread_local std::set<std::string> t_not_found;        // names the search did not find

void free_module_data(void *data, void *) { std::free(data); }

LY_ERR import_callback(const char *mod_name, const char *mod_rev, const char *submod_name,
                       const char *submod_rev, void *user_data, LYS_INFORMAT *format,
                       const char **module_data, ly_module_imp_data_free_clb *free_data) {
    auto *set = static_cast<ModSet *>(user_data);
    const char *name = submod_name ? submod_name : mod_name;
    const char *rev = submod_name ? submod_rev : mod_rev;
    if (!name) {
        return LY_ENOTFOUND;
    }
    bool other = false;
    std::string path = find_module_file(name, rev ? rev : "", &other);
    if (path.empty()) {
        if (other) {
            t_other_revs.insert(name);
        } else {
            t_not_found.insert(name);
        }
        return LY_ENOTFOUND;
    }
    std::string text;
    status_t res = qorv_util::read_file(path, SIZE_MAX, text);
    if (res == STATUS_INTERNAL_MEM) {
        return LY_EMEM;
    }
    if (res != STATUS_OK) {
        return LY_ENOTFOUND;
    }
    char *buf = static_cast<char *>(std::malloc(text.size() + 1));
    if (!buf) {
        return LY_EMEM;
    }
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    *format = yang_fileext_is_yin(xs(path.c_str())) ? LYS_IN_YIN : LYS_IN_YANG;
    *module_data = buf;
    *free_data = free_module_data;
    set->served[name] = path;
    return LY_SUCCESS;
}

// Line of a schema node in its file: the statements of the node path are searched for
// one after the other, so "/m:c/x" finds "leaf x" after "container c". Used for errors
// that libyang reports by schema path rather than by line.
unsigned line_of_path(const std::string &file, const std::string &path) {
    std::ifstream in(file);
    if (!in) {
        return 0;
    }
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        std::string seg = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? path.size() : slash + 1;
        size_t colon = seg.find(':');
        if (colon != std::string::npos) {
            seg = seg.substr(colon + 1);
        }
        size_t bracket = seg.find('[');
        if (bracket != std::string::npos) {
            seg = seg.substr(0, bracket);
        }
        if (!seg.empty() && seg.find('{') == std::string::npos) {
            names.push_back(seg);
        }
    }
    std::string line;
    unsigned lineno = 0, found = 0;
    size_t want = 0;
    while (want < names.size() && std::getline(in, line)) {
        lineno++;
        // A statement "<keyword> <name>" with the name as its own word.
        size_t at = line.find(names[want]);
        while (at != std::string::npos) {
            bool left = at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t' || line[at - 1] == '"');
            size_t end = at + names[want].size();
            bool right = end >= line.size() || line[end] == ' ' || line[end] == '{' ||
                         line[end] == ';' || line[end] == '"' || line[end] == '\t';
            if (left && right) {
                found = lineno;
                want++;
                break;
            }
            at = line.find(names[want], at + 1);
        }
    }
    return found;
}

std::string quoted_name(const char *msg, const char *lead) {
    const char *p = std::strstr(msg, lead);
    if (!p) {
        return {};
    }
    p += std::strlen(lead);
    const char *q = std::strchr(p, '"');
    return q ? std::string(p, static_cast<size_t>(q - p)) : std::string();
}

// One message for a failed load: the file and line of the root cause, then its text.
std::string describe_failure(ModSet *set, const std::string &what, const std::string &path) {
    const ly_err_item *first = ly_err_first(set->ctx);
    std::string cause, schema_path, failing_mod;
    unsigned line = 0;
    for (const ly_err_item *e = first; e; e = e->next) {
        if (e->level != LY_LLERR || !e->msg) {
            continue;
        }
        std::string name = quoted_name(e->msg, "Parsing module \"");
        if (name.empty()) {
            name = quoted_name(e->msg, "Parsing submodule \"");
        }
        if (!name.empty()) {
            if (failing_mod.empty()) {
                failing_mod = name;
            }
            continue;
        }
        if (std::strstr(e->msg, "module failed.") || std::strstr(e->msg, "import failed.") ||
            std::strstr(e->msg, "include failed.")) {
            continue;
        }
        if (cause.empty()) {
            cause = e->msg;
            if (e->path && std::strncmp(e->path, "Line number ", 12) == 0) {
                line = static_cast<unsigned>(std::strtoul(e->path + 12, nullptr, 10));
            } else if (e->path && e->path[0] == '/') {
                schema_path = e->path;
            }
        }
    }
    if (failing_mod.empty() && !schema_path.empty()) {
        size_t colon = schema_path.find(':');
        if (colon != std::string::npos) {
            failing_mod = schema_path.substr(1, colon - 1);
        }
    }
    std::string file = path;
    if (!failing_mod.empty()) {
        auto it = set->served.find(failing_mod);
        if (it != set->served.end()) {
            file = it->second;
        }
    }
    if (file.empty()) {
        auto it = set->served.find(what);
        if (it != set->served.end()) {
            file = it->second;
        }
    }
    if (line == 0 && !schema_path.empty() && !file.empty()) {
        line = line_of_path(file, schema_path);
    }
    if (cause.empty()) {
        // libyang says only that an import failed: name what the search did not find.
        for (const std::set<std::string> *names : {&t_not_found, &t_other_revs}) {
            for (const std::string &name : *names) {
                if (name != what && cause.empty()) {
                    cause = "import '" + name + "' not found" +
                            (names == &t_other_revs ? " in the revision asked for" : "");
                }
            }
        }
    }
    std::string text = "loading module '" + what + "' failed";
    if (!file.empty()) {
        text += ": file '" + file + "'";
        if (line) {
            text += " line " + std::to_string(line);
        }
    }
    if (!cause.empty()) {
        text += ": " + cause;
        if (!schema_path.empty()) {
            text += " (" + schema_path + ")";
        }
    }
    return text;
}

// Every feature of every module on: the schema objects of all features exist, and the
// feature records decide what counts as enabled (qorv.h). libyang keeps the features of
// modules that are only imported off, which would drop nodes whose if-feature names
// them, so the flags are set on the parsed modules before the context is compiled.
void enable_all_features(ly_ctx *ctx) {
    uint32_t idx = 0;
    while (const lys_module *m = ly_ctx_get_module_iter(ctx, &idx)) {
        if (!m->parsed) {
            continue;
        }
        LY_ARRAY_COUNT_TYPE i, j;
        LY_ARRAY_FOR(m->parsed->features, i) {
            m->parsed->features[i].flags |= LYS_FENABLED;
        }
        LY_ARRAY_FOR(m->parsed->includes, i) {
            lysp_submodule *sm = m->parsed->includes[i].submodule;
            if (sm) {
                LY_ARRAY_FOR(sm->features, j) {
                    sm->features[j].flags |= LYS_FENABLED;
                }
            }
        }
    }
}

LY_ERR compile(ly_ctx *ctx) {
    enable_all_features(ctx);
    return ly_ctx_compile(ctx);
}

void report(const std::string &text, bool quiet) {
    t_last_error = text;
    if (!quiet) {
        log_error("\nError: %s", text.c_str());
    }
}

// Modules reachable from 'start' through imports and includes' imports.
void collect_closure(const lys_module *start, std::set<const lys_module *> &out) {
    if (!start || !out.insert(start).second || !start->parsed) {
        return;
    }
    LY_ARRAY_COUNT_TYPE i, j;
    LY_ARRAY_FOR(start->parsed->imports, i) {
        collect_closure(start->parsed->imports[i].module, out);
    }
    LY_ARRAY_FOR(start->parsed->includes, i) {
        const lysp_submodule *sm = start->parsed->includes[i].submodule;
        if (sm) {
            LY_ARRAY_FOR(sm->imports, j) {
                collect_closure(sm->imports[j].module, out);
            }
        }
    }
}

void mark_mounted(dlq_hdrT *que) {
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(que)); o;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        o->flags |= OBJ_FL_MOUNTED;
        mark_mounted(&o->datadefQ);
    }
}

// Bring the records of the set up to date with its context.
void sync_set(ModSet *set, const std::vector<const lys_module *> &roots) {
    std::set<const lys_module *> wanted;
    for (auto &kv : set->imported) {
        wanted.insert(kv.first);
    }
    for (const lys_module *r : roots) {
        collect_closure(r, wanted);
    }
    std::vector<const lys_module *> todo;
    std::vector<qorv_module_t *> reuse;
    uint32_t idx = 0;
    while (const lys_module *m = ly_ctx_get_module_iter(set->ctx, &idx)) {
        if (!wanted.count(m)) {
            continue;
        }
        auto it = set->imported.find(m);
        if (it == set->imported.end()) {
            todo.push_back(m);
            reuse.push_back(nullptr);
        } else if (set->signature[m] != module_signature(m)) {
            todo.push_back(m);
            reuse.push_back(it->second);
        }
    }
    if (todo.empty()) {
        return;
    }
    std::vector<qorv_module_t *> created, retired;
    import_modules(set, todo, reuse, created, retired);
    // Modules loaded into the queue of the current mount-point root belong to a mounted
    // schema: their objects say so.
    if (set->modQ && set->modQ == sm_current_modQ()) {
        for (qorv_module_t *m : created) {
            mark_mounted(&m->datadefQ);
        }
    }
    QueueState &qs = qstate();
    for (size_t k = 0; k < todo.size(); k++) {
        if (!reuse[k]) {
            dlq_enque(created[k], set->modQ);
            if (created[k]->name) {
                set->by_name[cs(created[k]->name)].push_back(created[k]);
            }
        }
    }
    // Callers may still hold objects and texts of the old contents: keep them until the
    // dead-module queue is cleaned.
    for (qorv_module_t *r : retired) {
        dlq_enque(r, &qs.deadmodQ);
    }
}

const lys_module *find_loaded(ModSet *set, const char *name, const char *revision) {
    if (revision && *revision) {
        return ly_ctx_get_module(set->ctx, name, revision);
    }
    const lys_module *m = ly_ctx_get_module_implemented(set->ctx, name);
    return m ? m : ly_ctx_get_module_latest(set->ctx, name);
}

status_t load_deviations(ModSet *set, dlq_hdrT *devQ, bool quiet,
                         std::vector<const lys_module *> &roots) {
    for (auto *dev = static_cast<qorvmod_deviation_t *>(dlq_firstEntry(devQ)); dev;
         dev = static_cast<qorvmod_deviation_t *>(dlq_nextEntry(dev))) {
        std::string src = cs(dev->source);
        bool done = false;
        for (const std::string &p : set->deviations_loaded) {
            done = done || p == src;
        }
        if (done || (dev->modname && ly_ctx_get_module_implemented(set->ctx, cs(dev->modname)))) {
            continue;
        }
        ly_err_clean(set->ctx, nullptr);
        ly_in *in = nullptr;
        if (ly_in_new_filepath(src.c_str(), 0, &in) != LY_SUCCESS) {
            report("cannot read deviation module file '" + src + "'", quiet);
            return STATUS_SYS_CANNOT_OPEN_FILE;
        }
        const char *all[] = {"*", nullptr};
        lys_module *m = nullptr;
        LYS_INFORMAT fmt = yang_fileext_is_yin(dev->source) ? LYS_IN_YIN : LYS_IN_YANG;
        LY_ERR err = lys_parse(set->ctx, in, fmt, all, &m);
        ly_in_free(in, 0);
        if (err == LY_SUCCESS) {
            err = compile(set->ctx);
        }
        if (err != LY_SUCCESS) {
            report(describe_failure(set, dev->modname ? cs(dev->modname) : src, src), quiet);
            if (err == LY_EMEM) {
                return STATUS_INTERNAL_MEM;
            }
            // A deviation module that cannot be compiled is left out (and not tried again
            // for this set); the modules it would deviate still load.
            set->deviations_loaded.push_back(src);
            continue;
        }
        set->deviations_loaded.push_back(src);
        if (m) {
            set->served[m->name] = src;
            roots.push_back(m);
        }
    }
    return STATUS_OK;
}

}  // namespace

QueueState &qstate() {
    static QueueState s;
    if (!s.inited) {
        dlq_createSQue(&s.registryQ);
        dlq_createSQue(&s.deadmodQ);
        s.inited = true;
    }
    return s;
}

std::recursive_mutex &load_mutex() {
    static std::recursive_mutex m;
    return m;
}

void set_last_error(const std::string &text) { t_last_error = text; }

std::vector<std::string> &load_extra_dirs() {
    thread_local std::vector<std::string> dirs;
    return dirs;
}
const char *last_error_text() { return t_last_error.c_str(); }

static ModSet *new_set(dlq_hdrT *modQ) {
    auto *set = new ModSet();
    // Logging: errors are kept per context and reported by us with file and line.
    ly_log_options(LY_LOSTORE);
    uint16_t opts = LY_CTX_SET_PRIV_PARSED | LY_CTX_NO_YANGLIBRARY | LY_CTX_DISABLE_SEARCHDIRS |
                    LY_CTX_ENABLE_IMP_FEATURES | LY_CTX_EXPLICIT_COMPILE;
    if (ly_ctx_new(nullptr, opts, &set->ctx) != LY_SUCCESS) {
        delete set;
        return nullptr;
    }
    ly_ctx_set_module_imp_clb(set->ctx, import_callback, set);
    set->modQ = modQ;
    return set;
}

ModSet *modset_for_queue(dlq_hdrT *modQ, bool create) {
    if (!modQ) {
        return nullptr;
    }
    auto it = sets().find(modQ);
    if (it != sets().end()) {
        return it->second;
    }
    if (!create) {
        return nullptr;
    }
    if (!dlq_is_header(modQ)) {
        dlq_createSQue(modQ);
    }
    ModSet *set = new_set(modQ);
    if (set) {
        sets()[modQ] = set;
    }
    return set;
}

void modset_destroy(ModSet *set) {
    if (!set) {
        return;
    }
    if (set->modQ) {
        auto it = sets().find(set->modQ);
        if (it != sets().end() && it->second == set) {
            sets().erase(it);
        }
    }
    if (set->ctx) {
        ly_ctx_destroy(set->ctx);
    }
    delete set;
}

void modset_release(ModSet *set) {
    if (!set) {
        return;
    }
    if (set->refcnt > 0) {
        set->refcnt--;
    }
    if (set->refcnt == 0) {
        modset_destroy(set);
    }
}

void modset_forget_module(ModSet *set, qorv_module_t *mod) {
    // A retired record (dead-module queue) was never in the index: erasing it finds nothing.
    auto named = mod->name ? set->by_name.find(std::string_view(cs(mod->name))) : set->by_name.end();
    if (named != set->by_name.end()) {
        std::erase(named->second, mod);
        if (named->second.empty()) {
            set->by_name.erase(named);
        }
    }
    for (auto it = set->imported.begin(); it != set->imported.end();) {
        it = it->second == mod ? set->imported.erase(it) : std::next(it);
    }
    for (auto it = set->tpdfs.begin(); it != set->tpdfs.end();) {
        it = (it->second && it->second->mod == mod) ? set->tpdfs.erase(it) : std::next(it);
    }
}

const std::vector<qorv_module_t *> *modset_modules_named(dlq_hdrT *modQ, const char *name) {
    static const std::vector<qorv_module_t *> kNone;
    auto it = sets().find(modQ);
    if (it == sets().end()) {
        return nullptr;
    }
    const auto &index = it->second->by_name;
    auto named = index.find(std::string_view(name));
    return named == index.end() ? &kNone : &named->second;
}

status_t modset_load(ModSet *set, const char *name, const char *revision, const char *path,
                     dlq_hdrT *devQ, const char *const *features, bool quiet, bool parse_only,
                     qorv_module_t **retmod) {
    (void)features;   // all features are compiled; callers narrow them afterwards
    (void)parse_only;
    if (retmod) {
        *retmod = nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    // Hold the set while loading: a failed import frees records, and the last record of
    // a set takes the set along.
    set->refcnt++;
    struct Release {
        ModSet *set;
        ~Release() { modset_release(set); }
    } release{set};
    t_last_error.clear();
    t_other_revs.clear();
    t_not_found.clear();
    search_cache_reset();
    SearchScope search_scope;   // the import callback asks for every import
    std::string what = name ? name : (path ? path : "");
    std::vector<const lys_module *> roots;
    status_t res = STATUS_OK;
    try {
        res = load_deviations(set, devQ, quiet, roots);
        const lys_module *m = nullptr;
        if (res == STATUS_OK) {
            ly_err_clean(set->ctx, nullptr);
            const char *all[] = {"*", nullptr};
            if (path && *path) {
                std::string p(path);
                size_t slash = p.rfind('/');
                load_extra_dirs().assign(1, slash == std::string::npos ? "." : p.substr(0, slash));
                ly_in *in = nullptr;
                if (ly_in_new_filepath(path, 0, &in) != LY_SUCCESS) {
                    load_extra_dirs().clear();
                    report("cannot open module file '" + p + "'", quiet);
                    return STATUS_SYS_CANNOT_OPEN_FILE;
                }
                lys_module *pm = nullptr;
                LYS_INFORMAT fmt = yang_fileext_is_yin(xs(path)) ? LYS_IN_YIN : LYS_IN_YANG;
                LY_ERR err = lys_parse(set->ctx, in, fmt, all, &pm);
                ly_in_free(in, 0);
                if (err == LY_EEXIST) {
                    // The same module again: hand out the loaded one.
                    err = LY_SUCCESS;
                }
                if (err == LY_SUCCESS) {
                    err = compile(set->ctx);
                }
                load_extra_dirs().clear();
                if (err != LY_SUCCESS) {
                    report(describe_failure(set, what, p), quiet);
                    res = err == LY_EMEM ? STATUS_INTERNAL_MEM : STATUS_INVALID_VALUE;
                } else {
                    m = pm;
                    if (!m) {
                        // lys_parse gives no module when it was in the context already;
                        // look it up by the name the file states.
                        qorvmod_search_result_t *sr = qorvmod_scan_file(xs(path), nullptr);
                        if (sr) {
                            m = find_loaded(set, cs(sr->module), cs(sr->revision));
                            qorvmod_free_search_result(sr);
                        }
                    }
                    if (m) {
                        set->served[m->name] = p;
                    }
                }
            } else {
                const lys_module *have = find_loaded(set, name, revision);
                if (have && have->implemented) {
                    m = have;
                } else {
                    m = ly_ctx_load_module(set->ctx, name, revision, all);
                    if (m && compile(set->ctx) != LY_SUCCESS) {
                        m = nullptr;
                    }
                }
                if (!m) {
                    LY_ERR err = ly_errcode(set->ctx);
                    bool notfound = t_not_found.count(name) || t_other_revs.count(name);
                    if (err == LY_EMEM) {
                        res = STATUS_INTERNAL_MEM;
                        report("loading module '" + what + "' failed: out of memory", quiet);
                    } else if (notfound && t_other_revs.count(name)) {
                        res = STATUS_WRONG_VERSION;
                        report("module '" + what + "' revision '" +
                                   std::string(revision ? revision : "") + "' not found",
                               quiet);
                    } else if (notfound) {
                        res = STATUS_MODULE_NOT_FOUND;
                        report("module '" + what + "' not found", quiet);
                    } else {
                        res = STATUS_INVALID_VALUE;
                        report(describe_failure(set, what, ""), quiet);
                    }
                }
            }
        }
        if (m) {
            roots.push_back(m);
        }
        // Deviations that did load, and the module, become records even when a later
        // step failed, so what loaded stays usable.
        sync_set(set, roots);
        if (res == STATUS_OK && m && retmod) {
            auto it = set->imported.find(m);
            *retmod = it == set->imported.end() ? nullptr : it->second;
        }
    } catch (const std::bad_alloc &) {
        load_extra_dirs().clear();
        report("loading module '" + what + "' failed: out of memory", quiet);
        return STATUS_INTERNAL_MEM;
    }
    return res;
}

QueueList lookup_queues() {
    QueueState &qs = qstate();
    QueueList out;
    auto add = [&](dlq_hdrT *q) {
        if (!q) {
            return;
        }
        for (size_t i = 0; i < out.n; i++) {
            if (out.q[i] == q) {
                return;
            }
        }
        out.q[out.n++] = q;
    };
    add(sm_current_modQ());
    add(qs.curQ);
    add(qs.sessionQ);
    add(qs.tempQ);
    add(&qs.registryQ);
    return out;
}

}  // namespace qorv_internal
