// Operations resource of the RESTCONF test server (RFC 8040, section 3.6): the list of
// every RPC the modules define, and the two the test module implements (rctest:echo
// returns its input, rctest:fail fails with every error field set). Input is parsed and
// validated by libyang, output printed by it. Other RPCs without output answer 204.
#pragma once

#include <string>

#include "rc_common.h"

namespace rcs {

class Store;

std::string operations_list(const Store &store, Enc enc);

// 'name' is "module:rpc" (decoded); false when no such operation exists.
bool operation_exists(const Store &store, const std::string &name);

// Runs it; returns the status (200 with 'out' set, or 204); throws RcError.
int run_operation(Store &store, const std::string &name, const std::string &body, Enc body_enc, Enc reply_enc,
                  std::string *out);

}  // namespace rcs
