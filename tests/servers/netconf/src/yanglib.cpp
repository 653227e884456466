// The YANG-library modes, the hello capabilities and the request counters; see yanglib.h.
#include "yanglib.h"

#include <nc_server.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vts {

namespace {

// Holds the process-wide YANG-library settings and applies them in two places: the capability list
// that libnetconf2 builds and the library data tree that libyang generates. Both take their id
// from yanglib_id, so what the hello announces matches what a client then reads. yanglib_configure
// has to run first, because until then the capability list passes through unedited. The request
// counters are separate state with their own mutex, mirrored to a file on each change.
YangLibConfig g_cfg;
bool g_configured = false;
std::mutex g_count_mu;
// Slot 0 counts get-schema and slot 1 the YANG library; count_request and write_counters both
// depend on this order.
uint64_t g_counts[2] = {0, 0};

const char kYangLibCap[] = "urn:ietf:params:netconf:capability:yang-library:";

// "NS?module=NAME&revision=R&features=a,b&deviations=x,y" (RFC 6020, section 5.6.4).
std::string module_capability(const lys_module *mod) {
    std::string cap = std::string(mod->ns) + "?module=" + mod->name;
    if (mod->revision) {
        cap += std::string("&revision=") + mod->revision;
    }
    std::string features;
    // The parsed form of a module may be absent from the context, in which case the capability
    // simply names no features.
    if (mod->parsed) {
        uint32_t idx = 0;
        const lysp_feature *f = nullptr;
        while ((f = lysp_feature_next(f, mod->parsed, &idx))) {
            if (f->flags & LYS_FENABLED) {
                // The comma goes in front of every name but the first, so features a and b give
                // "a,b" with nothing trailing.
                features += (features.empty() ? "" : ",") + std::string(f->name);
            }
        }
    }
    if (!features.empty()) {
        cap += "&features=" + features;
    }
    std::string deviations;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(mod->deviated_by, i) {
        deviations += (deviations.empty() ? "" : ",") + std::string(mod->deviated_by[i]->name);
    }
    if (!deviations.empty()) {
        cap += "&deviations=" + deviations;
    }
    return cap;
}

bool listed(const std::vector<std::string> &caps, const lys_module *mod) {
    const std::string key = std::string("?module=") + mod->name;
    for (const std::string &c : caps) {
        size_t p = c.find(key);
        // The name must be followed by the end or "&". Otherwise a module "ietf-ip" would count as
        // listed because of "?module=ietf-ip-x".
        if (p != std::string::npos && (p + key.size() == c.size() || c[p + key.size()] == '&')) {
            return true;
        }
    }
    return false;
}

// The hello's capabilities as the mode wants them, from libnetconf2's list.
std::vector<std::string> adjust(const ly_ctx *ctx, std::vector<std::string> caps) {
    std::vector<std::string> out;
    std::string rev = "2019-01-04";
    for (const std::string &c : caps) {
        // The sizeof of the array includes its terminating NUL, so 1 is taken off to compare the
        // prefix alone. Other capabilities pass through in their order.
        if (c.compare(0, sizeof kYangLibCap - 1, kYangLibCap) != 0) {
            out.push_back(c);
            continue;
        }
        size_t r = c.find("revision=");
        if (r != std::string::npos) {
            // Skips the 9 characters of "revision=" and takes the 10 of a date, so
            // "revision=2019-01-04&content-id=7" yields "2019-01-04". Without the parameter the
            // default above stays.
            rev = c.substr(r + 9, 10);
        }
        switch (g_cfg.mode) {
        case YangLibMode::rfc8525:
            out.push_back(std::string(kYangLibCap) + "1.1?revision=" + rev + "&content-id=" + yanglib_id(ctx));
            break;
        case YangLibMode::rfc7895:
            out.push_back(std::string(kYangLibCap) + "1.0?revision=" + rev + "&module-set-id=" + yanglib_id(ctx));
            break;
        case YangLibMode::none:
            break;
        }
    }
    if (g_cfg.mode == YangLibMode::none) {
        // Without a YANG library the hello is the only list of modules, YANG 1.1 ones too.
        uint32_t idx = 0;
        const lys_module *mod;
        while ((mod = ly_ctx_get_module_iter(ctx, &idx))) {
            // The check against out keeps modules that libnetconf2 already announced from
            // appearing twice.
            if (yanglib_lists_schema(mod) && !listed(out, mod)) {
                out.push_back(module_capability(mod));
            }
        }
    }
    return out;
}

void write_counters() {
    if (g_cfg.counter_file.empty()) {
        return;
    }
    // Written whole and renamed, so a reader never sees half a file.
    std::string tmp = g_cfg.counter_file + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        return;
    }
    std::fprintf(f, "get-schema %llu\nyang-library %llu\n", static_cast<unsigned long long>(g_counts[0]),
                 static_cast<unsigned long long>(g_counts[1]));
    // The rename waits for a successful close, since buffered data may fail to be written only
    // then; on failure the previous counter file stays in place.
    if (std::fclose(f) == 0) {
        std::rename(tmp.c_str(), g_cfg.counter_file.c_str());
    }
}

}  // namespace

bool parse_yanglib_mode(const std::string &text, YangLibMode *mode) {
    if (text == "8525") {
        *mode = YangLibMode::rfc8525;
    } else if (text == "7895") {
        *mode = YangLibMode::rfc7895;
    } else if (text == "none") {
        *mode = YangLibMode::none;
    } else {
        return false;
    }
    return true;
}

void yanglib_configure(ly_ctx *, const YangLibConfig &cfg) {
    g_cfg = cfg;
    g_configured = true;
    // Writes the zero counts at once, so a reader finds the file before the first request.
    write_counters();
}

const YangLibConfig &yanglib_config() { return g_cfg; }

std::string yanglib_id(const ly_ctx *ctx) {
    // Without a configured id the value follows the context and changes when its modules do; a
    // configured one stays the same regardless.
    return g_cfg.module_set_id.empty() ? std::to_string(ly_ctx_get_change_count(ctx)) : g_cfg.module_set_id;
}

lyd_node *yanglib_data(const ly_ctx *ctx) {
    if (g_cfg.mode == YangLibMode::none) {
        return nullptr;
    }
    lyd_node *root = nullptr;
    // The id goes through "%s" because the function takes a printf format, and a percent sign in a
    // configured id would otherwise be read as a conversion.
    if (ly_ctx_get_yanglib_data(ctx, &root, "%s", yanglib_id(ctx).c_str()) != LY_SUCCESS) {
        return nullptr;
    }
    // As some servers with the 1.1 library do: the deprecated list is there, and empty.
    if (g_cfg.mode == YangLibMode::rfc8525 && g_cfg.empty_modules_state) {
        for (lyd_node *n = root; n; n = n->next) {
            if (n->schema && !std::strcmp(n->schema->name, "modules-state")) {
                for (lyd_node *c = lyd_child(n); c;) {
                    // The next sibling is saved before the node is freed, as its link goes with
                    // it.
                    lyd_node *next = c->next;
                    if (c->schema && !std::strcmp(c->schema->name, "module")) {
                        lyd_free_tree(c);
                    }
                    c = next;
                }
            }
        }
    }
    // The 1.0 library (RFC 7895) has /modules-state only.
    if (g_cfg.mode == YangLibMode::rfc7895) {
        for (lyd_node *n = root; n;) {
            lyd_node *next = n->next;
            if (n->schema && !std::strcmp(n->schema->name, "yang-library")) {
                // root must move on when the first tree is the one removed, or the caller would
                // receive a freed node.
                if (n == root) {
                    root = next;
                }
                lyd_free_tree(n);
            }
            n = next;
        }
    }
    return root;
}

bool yanglib_lists_schema(const lys_module *mod) {
    return g_cfg.mode != YangLibMode::none || std::strcmp(mod->name, "ietf-yang-library") != 0;
}

void count_request(Counter which) {
    // The lock covers the file write as well, so two requests cannot write the same temporary file
    // at once or publish counts out of order.
    std::lock_guard<std::mutex> g(g_count_mu);
    ++g_counts[which == Counter::get_schema ? 0 : 1];
    write_counters();
}

}  // namespace vts

// libnetconf2 builds the hello (and nc_server_get_cpblts) through this exported function;
// the executable's definition takes its place (see CMakeLists.txt) and edits the result.
extern "C" __attribute__((visibility("default"))) const char **nc_server_get_cpblts_version(struct ly_ctx *ctx, LYS_VERSION version) {
    using Fn = const char **(*)(struct ly_ctx *, LYS_VERSION);
    // RTLD_NEXT skips this definition and finds the library's own; a plain lookup by name could
    // return this function and recurse. Being static, it is resolved once.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "nc_server_get_cpblts_version"));
    const char **caps = real ? real(ctx, version) : nullptr;
    if (!caps || !vts::g_configured) {
        return caps;
    }
    std::vector<std::string> in;
    for (int i = 0; caps[i]; ++i) {
        // The copy has to come before lydict_remove, which may free the string when this was its
        // last reference.
        in.emplace_back(caps[i]);
        lydict_remove(ctx, caps[i]);
    }
    std::free(caps);
    std::vector<std::string> out = vts::adjust(ctx, in);
    // Same shape as libnetconf2's: a malloc'd array of dictionary strings, NULL-terminated.
    auto **res = static_cast<const char **>(std::calloc(out.size() + 1, sizeof(char *)));
    if (!res) {
        return nullptr;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // Each insert takes a dictionary reference that the receiver of the list gives back, just
        // as the loop above did for the original entries. Length 0 means the whole string.
        lydict_insert(ctx, out[i].c_str(), 0, &res[i]);
    }
    return res;
}
