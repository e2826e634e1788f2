#pragma once
// Ed25519 key pairs as brantle-pack writes them and the device reads them.
//
//   NAME.pub   "brantle-public-key 1\n" "ed25519 <64 hex digits>\n"
//   NAME.key   "brantle-secret-key 1\n" "ed25519 <128 hex digits>\n"  (mode 0600)
//
// A key's id is the first 8 bytes of BLAKE2b-512 over its 32 public bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

constexpr size_t KEY_ID_BYTES = 8;
constexpr size_t KEY_FILE_LIMIT = 4096;

struct public_key {
    uint8_t bytes[crypto_sign_PUBLICKEYBYTES];
    uint8_t id[KEY_ID_BYTES];
};

// The secret bytes, wiped when the holder goes.
struct secret_key {
    uint8_t bytes[crypto_sign_SECRETKEYBYTES];
    secret_key() = default;
    secret_key(const secret_key &) = delete;
    secret_key &operator=(const secret_key &) = delete;
    ~secret_key() { sodium_memzero(bytes, sizeof bytes); }
};

void key_id_of(const uint8_t pk[crypto_sign_PUBLICKEYBYTES], uint8_t id[KEY_ID_BYTES]);
std::string key_id_text(const uint8_t id[KEY_ID_BYTES]);

// The texts of the two files. A failed parse gives the line (from 1) and
// the reason.
std::string public_key_text(const public_key *key);
int parse_public_key(std::string_view text, public_key *key, int *line, const char **why);
int parse_secret_key(std::string_view text, secret_key *key, int *line, const char **why);

// Writes a new key pair into NAME.key and NAME.pub: 0, or -14 with the
// line saying why; neither file is replaced when it exists.
int write_key_pair(const char *name);

// Reads a key file through the platform: 0, or -14 with a line naming it.
int read_public_key(const char *path, public_key *key);
int read_secret_key(const char *path, secret_key *key);
