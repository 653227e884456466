// The generated module set of the YANG loading benches: about 100 modules that import
// their two predecessors, use typedef chains, groupings, lists with keys and leafrefs,
// choices, identities, rpcs, notifications, and every fifth one augments its predecessor.
// Written as NAME@2024-01-01.yang into a temporary folder that lives as long as the
// fixture; libyang finds imports in it through a callback, as our loader does.
#pragma once

#include <benchmark/benchmark.h>
#include <libyang/libyang.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bench_gen {

constexpr int kModules = 100;

inline std::string name_of(int i) { return "bgen" + std::to_string(i); }

inline std::string module_text(int i) {
    std::string n = name_of(i);
    std::string s;
    s += "module " + n + " {\n  yang-version 1.1;\n";
    s += "  namespace \"urn:velorin:bench:" + n + "\";\n  prefix b" + std::to_string(i) + ";\n";
    for (int k = 1; k <= 2; k++) {
        if (i - k >= 0) {
            s += "  import " + name_of(i - k) + " { prefix p" + std::to_string(k) + "; }\n";
        }
    }
    s += "  revision 2024-01-01 { description \"generated\"; }\n";
    s += "  feature f" + std::to_string(i) + ";\n";
    s += "  identity id" + std::to_string(i) + (i > 0 ? " { base p1:id" + std::to_string(i - 1) + "; }\n" : ";\n");
    s += "  typedef name-t { type string { length \"1..64\"; pattern '[a-z][a-z0-9-]*'; } }\n";
    s += "  typedef count-t { type uint32 { range \"0..1000000\"; } units \"items\"; }\n";
    s += "  typedef small-t { type count-t { range \"0..100\"; } default \"7\"; }\n";
    s += "  grouping g {\n";
    s += "    leaf a { type name-t; }\n";
    s += i > 0 ? "    leaf b { type p1:small-t; }\n" : "    leaf b { type small-t; }\n";
    s += "    container c { leaf d { type int8; } leaf e { type enumeration { enum one; enum two; enum three; } } }\n";
    s += "  }\n";
    s += "  container top {\n";
    s += "    uses g;\n";
    s += "    list item {\n      key \"id\";\n      leaf id { type uint32; }\n";
    s += "      leaf name { type name-t; mandatory true; }\n";
    s += "      leaf ref { type leafref { path \"../id\"; } }\n";
    s += "      leaf kind { type identityref { base id" + std::to_string(i) + "; } }\n";
    s += "      leaf flags { type bits { bit x; bit y; bit z; } }\n";
    s += "      leaf opt { if-feature f" + std::to_string(i) + "; type boolean; }\n";
    s += "      uses g;\n";
    s += "      action reset { input { leaf hard { type boolean; } } }\n";
    s += "    }\n";
    s += "    choice mode {\n      case on { leaf on-val { type decimal64 { fraction-digits 2; } } }\n";
    s += "      case off { leaf off-val { type empty; } }\n    }\n";
    for (int k = 0; k < 10; k++) {
        s += "    leaf x" + std::to_string(k) + " { type union { type int32; type name-t; } description \"field " +
             std::to_string(k) + "\"; }\n";
    }
    s += "  }\n";
    s += "  container state { config false; leaf up { type uint64; } leaf-list hist { type string; } }\n";
    s += "  rpc run { input { leaf what { type name-t; } } output { leaf result { type string; } } }\n";
    s += "  notification event { leaf text { type string; } }\n";
    if (i > 0 && i % 5 == 0) {
        s += "  augment \"/p1:top\" { leaf aug" + std::to_string(i) + " { type string; } }\n";
    }
    s += "}\n";
    return s;
}

struct ModuleDir {
    std::string dir;
    ModuleDir() {
        char tmpl[] = "/tmp/velorin_bench_yang_XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::abort();
        }
        dir = tmpl;
        for (int i = 0; i < kModules; i++) {
            std::ofstream(dir + "/" + name_of(i) + "@2024-01-01.yang") << module_text(i);
        }
    }
    ~ModuleDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Finds an imported module in the fixture's folder, as our loader's callback does.
inline LY_ERR import_from_dir(const char *mod_name, const char *, const char *, const char *,
                       void *user_data, LYS_INFORMAT *format, const char **module_data,
                       ly_module_imp_data_free_clb *free_data) {
    const auto *dir = static_cast<const std::string *>(user_data);
    std::ifstream f(*dir + "/" + mod_name + "@2024-01-01.yang");
    if (!f) {
        return LY_ENOTFOUND;
    }
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    char *buf = static_cast<char *>(std::malloc(text.size() + 1));
    if (!buf) {
        return LY_EMEM;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *format = LYS_IN_YANG;
    *module_data = buf;
    *free_data = [](void *data, void *) { std::free(data); };
    return LY_SUCCESS;
}

// libyang alone: the modules loaded one by one into a fresh context with our loader's
// options (explicit compilation after each module, imports through the callback, no
// yang-library data). The context, or NULL when a load failed.
inline ly_ctx *libyang_load_all(std::string *dir) {
    const uint16_t opts = LY_CTX_SET_PRIV_PARSED | LY_CTX_NO_YANGLIBRARY |
                          LY_CTX_DISABLE_SEARCHDIRS | LY_CTX_ENABLE_IMP_FEATURES |
                          LY_CTX_EXPLICIT_COMPILE;
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(nullptr, opts, &ctx) != LY_SUCCESS) {
        return nullptr;
    }
    ly_ctx_set_module_imp_clb(ctx, import_from_dir, dir);
    const char *all[] = {"*", nullptr};
    for (int i = 0; i < kModules; i++) {
        if (!ly_ctx_load_module(ctx, name_of(i).c_str(), nullptr, all) ||
            ly_ctx_compile(ctx) != LY_SUCCESS) {
            ly_ctx_destroy(ctx);
            return nullptr;
        }
    }
    return ctx;
}

// The libyang line of a bench: libyang_load_all timed, the context's destruction not.
inline void libyang_compile_loop(benchmark::State &state, std::string *dir) {
    ly_log_options(LY_LOSTORE);
    for (auto _ : state) {
        ly_ctx *ctx = libyang_load_all(dir);
        if (ctx == nullptr) {
            state.SkipWithError("libyang load failed");
            break;
        }
        state.PauseTiming();
        ly_ctx_destroy(ctx);
        state.ResumeTiming();
    }
}

}  // namespace bench_gen
