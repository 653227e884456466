// Fuzz target: configuration text as found in user files. Each input is read twice: into
// the schema-known parameter container of a test module and into a container without
// schema; whatever reads cleanly is written back and must read back to an equal tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"

namespace {

obj_template_t *top_obj = nullptr;

std::string data_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) return std::string(src) + "/tests/qorv/data/conf";
    std::string here(__FILE__);
    return here.substr(0, here.rfind("/fuzz/")) + "/tests/qorv/data/conf";
}

void round_trip(val_value_t *val, obj_template_t *obj) {
    xmlChar *text = conf_write_val_text(val, 0, 2, false);
    if (!text) return;
    val_value_t *back = obj ? val_new_value() : xml_val_new_struct(X("top"), 0);
    if (obj) val_init_from_template(back, obj);
    status_t res = conf_parse_val_from_buffer(text, xml_strlen(text), X("fuzz"), back, false);
    if (res != STATUS_OK || val_compare(val, back) != 0) abort();
    val_free_value(back);
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    qorvmod_init();
    qorvmod_set_modpath(X(data_dir()));
    qorv_module_t *mod = nullptr;
    if (qorvmod_load_module(X("tq-conf"), nullptr, nullptr, &mod) == STATUS_OK && mod) {
        top_obj = qorv_find_object(mod, X("tessor"));
    }
    if (!top_obj) fprintf(stderr, "fuzz: module tq-conf not loaded from %s\n", data_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const xmlChar *buf = reinterpret_cast<const xmlChar *>(data);
    uint32_t len = static_cast<uint32_t>(size);
    if (top_obj) {
        val_value_t *val = val_new_value();
        val_init_from_template(val, top_obj);
        if (conf_parse_val_from_buffer(buf, len, X("fuzz"), val, false) == STATUS_OK) round_trip(val, top_obj);
        val_free_value(val);
    }
    val_value_t *generic = xml_val_new_struct(X("top"), 0);
    if (conf_parse_val_from_buffer(buf, len, X("fuzz"), generic, false) == STATUS_OK) round_trip(generic, nullptr);
    val_free_value(generic);
    return 0;
}
