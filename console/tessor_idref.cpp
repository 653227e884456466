// Bare identity names for identityref leaves (see tessor_idref.h).
#include "pemb/tessor_idref.h"

#include <string.h>

#include <vector>

namespace {

struct same_name_t {
    const char *name;
    std::vector<qorv_identity_t *> found;
};

bool collect_same_name(qorv_identity_t *identity, void *cookie) {
    auto *walk = static_cast<same_name_t *>(cookie);
    if (identity->name != nullptr &&
        strcmp(reinterpret_cast<const char *>(identity->name), walk->name) == 0) {
        for (qorv_identity_t *seen : walk->found) {
            if (seen == identity) {
                return true;
            }
        }
        walk->found.push_back(identity);
    }
    return true;
}

// Every identity named 'name' that one of the type's bases accepts.
std::vector<qorv_identity_t *> accepted_named(const typ_def_t *typdef, const char *name) {
    same_name_t walk{name, {}};
    for (typ_idref_t *idref = typ_first_idref(typdef); idref != nullptr;
         idref = typ_next_idref(idref)) {
        if (idref->identity != nullptr) {
            qorv_find_all_identities(idref->identity, collect_same_name, &walk);
        }
    }
    return walk.found;
}

}  // namespace

qorv_identity_t *tessor_idref_find_bare(const typ_def_t *typdef, const char *name) {
    if (typdef == nullptr || name == nullptr || *name == '\0' || strchr(name, ':') != nullptr) {
        return nullptr;
    }
    std::vector<qorv_identity_t *> found = accepted_named(typdef, name);
    return found.size() == 1 ? found.front() : nullptr;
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
