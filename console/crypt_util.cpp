// The enable password's hash: SHA-512 crypt through libcrypt's crypt_r.

#include "pemb/crypt_util.h"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

const char kSaltChars[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kSaltLen = 16;
constexpr size_t kSha512Prefix = 20;   // "$6$" + 16 salt characters + "$"
constexpr size_t kMd5Prefix = 12;      // "$1$" + 8 salt characters + "$"

// libcrypt's work record is large (32 KiB) and holds the password's intermediate
// state: it lives on the heap and is wiped before it is freed.
struct CryptData {
    struct crypt_data *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
    ~CryptData() {
        if (data != nullptr) {
            explicit_bzero(data, sizeof *data);
            free(data);
        }
    }
};

// A hash text from libcrypt, or NULL when it failed: Debian's libcrypt reports a
// refused setting with a string starting with '*' rather than NULL.
const char *hash_with(struct crypt_data *data, const char *password, const char *setting) {
    data->initialized = 0;
    const char *out = crypt_r(password, setting, data);
    if (out == nullptr || out[0] == '*' || out[0] == 0) {
        return nullptr;
    }
    return out;
}

void random_salt(unsigned char raw[kSaltLen]) {
    bool got = false;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        size_t have = 0;
        while (have < kSaltLen) {
            const ssize_t n = read(fd, raw + have, kSaltLen - have);
            if (n <= 0) {
                break;
            }
            have += static_cast<size_t>(n);
        }
        got = have == kSaltLen;
        close(fd);
    }
    if (!got) {
        // Only when the system's random source is unusable.
        srand(static_cast<unsigned>(time(nullptr)));
        for (size_t i = 0; i < kSaltLen; ++i) {
            raw[i] = static_cast<unsigned char>(rand());
        }
    }
}

}  // namespace

status_t crypt_util_convert_password(const xmlChar *password, xmlChar **hash) {
    if (hash == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    *hash = nullptr;
    if (password == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (password[0] == 0) {
        return STATUS_OPERATION_FAILED;
    }
    char setting[kSha512Prefix + 1] = "$6$";
    unsigned char raw[kSaltLen];
    random_salt(raw);
    for (size_t i = 0; i < kSaltLen; ++i) {
        setting[3 + i] = kSaltChars[raw[i] % 64];
    }
    setting[3 + kSaltLen] = '$';
    setting[kSha512Prefix] = 0;
    CryptData work;
    if (work.data == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    const char *out = hash_with(work.data, C(password), setting);
    if (out == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    *hash = xml_strdup(reinterpret_cast<const xmlChar *>(out));
    return *hash != nullptr ? static_cast<status_t>(STATUS_OK) : static_cast<status_t>(STATUS_INTERNAL_MEM);
}

bool crypt_util_check_password(const xmlChar *password, const xmlChar *hash) {
    if (password == nullptr || password[0] == 0 || hash == nullptr) {
        return false;
    }
    const size_t len = strlen(C(hash));
    if (len <= 11 || hash[0] != '$' || hash[2] != '$') {
        return false;
    }
    size_t prefix = 0;
    if (hash[1] == '1') {
        prefix = kMd5Prefix;
    } else if (hash[1] == '6') {
        prefix = kSha512Prefix;
    } else {
        return false;
    }
    if (len <= prefix) {
        return false;
    }
    std::string setting(C(hash), prefix);
    CryptData work;
    if (work.data == nullptr) {
        return false;
    }
    const char *out = hash_with(work.data, C(password), setting.c_str());
    return out != nullptr && strcmp(out, C(hash)) == 0;
}
