// Fuzz target: XML as it arrives from a server. The input is fed to the push reader in
// pieces whose size the first byte chooses, against the value test modules; whatever
// reads is written back as XML and JSON and dumped; the XML written must read back, to
// an equal tree when the input had no value problems.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorv/json_rd.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "fuzz_values_env.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzzenv::load_value_modules(), true);
    (void)once;
    if (size == 0) {
        return 0;
    }
    size_t step = data[0] % 32 + 1;
    ++data;
    --size;
    xml_rd_opts_t opts{};
    opts.max_depth = 64;
    opts.max_text = 1 << 16;
    status_t res;
    xml_rd_t *rd = xml_rd_new(nullptr, &opts, &res);
    if (!rd) {
        return 0;
    }
    for (size_t i = 0; i < size; i += step) {
        if (xml_rd_feed(rd, reinterpret_cast<const char *>(data) + i,
                        size - i < step ? size - i : step) != 0) {
            break;
        }
    }
    val_value_t *val = nullptr;
    bool clean = xml_rd_finish(rd, &val) == 0;
    xml_rd_free(rd);
    if (!val) {
        return 0;
    }
    xmlChar *buf = nullptr;
    uint32_t len = 0;
    if (xml_wr_buff(val, nullptr, true, true, true, false, 0, 2, &buf, &len) == 0) {
        val_value_t *back = xml_parse_buffer_one(reinterpret_cast<char *>(buf), len, nullptr, &res);
        if (!back || (clean && val_compare(val, back) != 0)) {
            abort();
        }
        val_free_value(back);
    }
    free(buf);
    json_wr_buff(val, 0, 0, true, false, &buf, &len);
    if (buf) {
        val_value_t *back = json_parse_buffer(reinterpret_cast<char *>(buf), len, nullptr, &res);
        val_free_value(back);
    }
    free(buf);
    for (qorv_display_mode_t m = 1; m <= 7; ++m) {
        val_dump_value_buf(val, 0, 2, m, true, false, &buf, &len);
        free(buf);
    }
    val_free_value(val);
    return 0;
}
