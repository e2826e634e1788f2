/*
 * Builds the list of trusted keys from a directory and looks keys up by id. Names are collected
 * first, then sorted and read one by one, so the result does not depend on the order of the
 * directory listing.
 */
#include "trust/key_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/say.h"
#include "platform/platform.h"

namespace {

void note_key_file(const char *name, void *ctx)
{
    size_t len = strlen(name);
    // Takes "a.pub", but neither ".pub" itself nor a hidden file such as ".a.pub".
    if (len > 4 && name[0] != '.' && strcmp(name + len - 4, ".pub") == 0)
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
}

} // namespace

int load_trusted_keys(const char *dir, key_store *store)
{
    store->keys.clear();
    std::vector<std::string> names;
    if (plat_list_dir(dir, note_key_file, &names) < 0) {
        if (errno == ENOENT)
            return 0;
        say("failed to read trusted keys,%m,%s\n", dir);
        return -14;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = std::string(dir) + "/" + name;
        public_key key;
        if (read_public_key(path.c_str(), &key) < 0)
            return -14;
        store->keys.push_back(key);
    }
    return 0;
}

// When two keys share an id, the first in name order wins.
const public_key *find_key(const key_store *store, const uint8_t id[KEY_ID_BYTES])
{
    for (const public_key &key : store->keys)
        if (memcmp(key.id, id, KEY_ID_BYTES) == 0)
            return &key;
    return nullptr;
}
