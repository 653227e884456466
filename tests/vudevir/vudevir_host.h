// What the engine-object tests do as a host does: run one command line on the default
// session under the engine lock, while the background thread steps the loop.
#ifndef VELORIN_TESTS_VUDEVIR_VUDEVIR_HOST_H
#define VELORIN_TESTS_VUDEVIR_VUDEVIR_HOST_H

#include <string>

#include "pemb/api_vudevir.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"

namespace vudevir_test {

inline status_t run_line(const std::string &text) {
    auto lock = quib::VudeVIR::_lock();
    server_cb_t *server_cb = get_default_server_cb();
    std::string line = text;
    return tessor_run_line(server_cb, get_cur_session_cb(server_cb),
                           reinterpret_cast<xmlChar *>(line.data()), false);
}

}  // namespace vudevir_test

#endif
