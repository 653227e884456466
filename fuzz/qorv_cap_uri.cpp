// Fuzz target: capability URIs as servers announce them in their hello. The input is cut
// at newlines into URIs that go into one list (so repeats and mixes meet), then every
// record is read back as the engine reads it. Checks: a URI that was refused leaves no
// trace, a module capability splits into the module it was listed under, and a standard
// capability is found by its number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv/cap.h"
#include "qorv/log.h"

namespace {

uint32_t count(const cap_list_t &l) {
    return dlq_count(&l.capQ) + dlq_count(&l.modcapQ) + dlq_count(&l.entcapQ);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    cap_list_t list;
    cap_init_caplist(&list);
    size_t pos = 0;
    while (pos <= input.size()) {
        size_t nl = input.find('\n', pos);
        std::string uri = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? input.size() + 1 : nl + 1;
        if (uri.find('\0') != std::string::npos) continue;  // never reaches us as text
        uint32_t before = count(list);
        status_t res = cap_add_uri(&list, X(uri.c_str()));
        if (res != 0 && res != 2001 && count(list) != before) abort();
        (void)cap_uri_set(&list, X(uri.c_str()));
        (void)cap_get_stdid(X(uri.c_str()));
    }
    for (cap_rec_t *c = cap_first_modcap(&list); c != nullptr; c = cap_next_cap(c)) {
        const xmlChar *mod = nullptr, *rev = nullptr, *ns = nullptr;
        if (cap_split_modcap(c, &mod, &rev, &ns) != 0 || mod == nullptr) abort();
        if (cap_find_modcap(&list, mod) == nullptr) abort();
        if (rev != nullptr && std::strlen(reinterpret_cast<const char *>(rev)) > 10) abort();
    }
    for (cap_rec_t *c = cap_first_stdcap(&list); c != nullptr; c = cap_next_cap(c)) {
        if (!cap_std_set(&list, c->cap_stdid) || cap_find_stdcap(&list, c->cap_stdid) == nullptr) abort();
        for (const char *p : {"basic-mode", "also-supported", "module-set-id", "content-id"}) {
            std::free(cap_get_std_param(&list, c->cap_stdid, X(p)));
        }
    }
    for (cap_rec_t *c = cap_first_entcap(&list); c != nullptr; c = cap_next_cap(c)) {
        if (c->cap_uri == nullptr) abort();
    }
    cap_clean_caplist(&list);
    return 0;
}
