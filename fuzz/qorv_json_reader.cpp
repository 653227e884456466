// Fuzz target: JSON as it arrives from a RESTCONF server, read against the value test
// modules; whatever reads is written back as JSON and as XML and dumped, and the JSON
// written for a document without value problems must read back to an equal tree.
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
#include "qorv/val_util.h"
#include "qorv/xml_wr.h"
#include "fuzz_values_env.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzzenv::load_value_modules(), true);
    (void)once;
    json_rd_opts_t opts{};
    opts.max_depth = 64;
    dlq_hdrT q;
    dlq_createSQue(&q);
    // Values that do not fit their type cannot promise an exact round trip: only
    // documents read without any problem are compared after writing.
    bool clean =
        json_parse_buffer_que(reinterpret_cast<const char *>(data), size, nullptr, &opts, &q) == 0;
    for (auto *val = static_cast<val_value_t *>(dlq_firstEntry(&q)); val;
         val = static_cast<val_value_t *>(dlq_nextEntry(val))) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        status_t res;
        if (json_wr_buff(val, 0, 2, true, false, &buf, &len) == 0) {
            val_value_t *back = json_parse_buffer(reinterpret_cast<char *>(buf), len, nullptr, &res);
            // JSON gathers the instances of a list in one place: compare in schema order.
            val_set_canonical_order(val);
            if (back) {
                val_set_canonical_order(back);
            }
            if (clean && (!back || val_compare(val, back) != 0)) {
                abort();
            }
            val_free_value(back);
        }
        free(buf);
        xml_wr_buff(val, nullptr, false, true, true, false, 0, 0, &buf, &len);
        free(buf);
        for (qorv_display_mode_t m = 1; m <= 7; ++m) {
            val_dump_value_buf(val, 0, 2, m, true, false, &buf, &len);
            free(buf);
        }
    }
    val_clean_valQ(&q);
    return 0;
}
