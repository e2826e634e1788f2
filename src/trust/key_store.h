#pragma once
// The device's trusted keys: every *.pub file of /etc/brantle/keys/.
#include <vector>

#include "trust/keys.h"

constexpr const char TRUSTED_KEYS_DIR[] = "/etc/brantle/keys";

struct key_store {
    std::vector<public_key> keys;
};

// Reads every *.pub file of dir, in name order, through the platform: 0
// (no keys when dir does not exist); -14 with a line when dir cannot be
// listed or a key file cannot be read or is malformed, since a key the
// device was given must not be passed over.
int load_trusted_keys(const char *dir, key_store *store);

// The key with the id, or nullptr.
const public_key *find_key(const key_store *store, const uint8_t id[KEY_ID_BYTES]);
