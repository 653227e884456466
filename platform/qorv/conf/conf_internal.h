// Helpers shared by the configuration text reader and writer.
#ifndef VELORIN_QORV_CONF_INTERNAL_H
#define VELORIN_QORV_CONF_INTERNAL_H

#include "qorv/conf.h"
#include "qorv/val.h"

namespace qorv_conf {

constexpr uint32_t kMaxDepth = CONF_MAX_DEPTH;

// An empty leaf: written and read as its name alone.
bool is_flag(const val_value_t *val);
// A node written with a block (containers, list entries, anydata, unknown containers).
bool is_complex(const val_value_t *val);

}  // namespace qorv_conf

#endif
