/*
 * Call recording and failure injection shared by the sub-agent libraries.
 *
 * Each library appends one line per call to the file named by VELORIN_STANDIN_LOG: the
 * fields joined by tabs, with tabs, line ends, backslashes and other control bytes escaped
 * so that one call is always one line. VELORIN_STANDIN_FAIL holds "name=status" pairs,
 * separated by commas, that make the named call return that status. Both variables are
 * read on every call, so a test can change them between runs of a program.
 * Internal to platform/subagent; not installed.
 */
#ifndef VELORIN_SUBAGENT_STANDIN_RECORD_H
#define VELORIN_SUBAGENT_STANDIN_RECORD_H

#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"

namespace standin {

// Appends one line made of the fields; silent when recording is off or the file fails.
void record(const std::vector<std::string> &fields);

// The status injected for the call `name`, or 0.
status_t injected_failure(std::string_view name);

// Text of a status as the host program's catalogue gives it.
std::string status_text(status_t res);

}  // namespace standin

#endif
