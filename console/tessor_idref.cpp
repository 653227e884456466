// Bare identity names for identityref leaves (see tessor_idref.h). The rule is the core
// library's value parser's (qorv_find_bare_identity), so what completion offers bare is
// what every way of entering a value takes back.
#include "pemb/tessor_idref.h"

#include "qorv/idref.h"

qorv_identity_t *tessor_idref_find_bare(const typ_def_t *typdef, const char *name) {
    return qorv_find_bare_identity(typdef, reinterpret_cast<const xmlChar *>(name));
}

std::string tessor_idref_value_text(const typ_def_t *typdef, qorv_identity_t *identity) {
    if (identity == nullptr || identity->name == nullptr) {
        return std::string();
    }
    const char *name = reinterpret_cast<const char *>(identity->name);
    if (tessor_idref_find_bare(typdef, name) == identity || identity->mod == nullptr ||
        identity->mod->prefix == nullptr) {
        return name;
    }
    return std::string(reinterpret_cast<const char *>(identity->mod->prefix)) + ":" + name;
}
