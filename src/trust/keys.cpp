/*
 * Makes, writes and reads Ed25519 key files. Both kinds share a two-line layout, built by
 * key_file_text and taken apart by parse_key_lines, and differ in the head line and the number of
 * bytes. Reading goes through read_key_file, which is handed the parser for the kind of key
 * wanted. Text that may hold a secret key is wiped before its buffer is freed, so new code that
 * handles such text must do the same.
 */
#include "trust/keys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "base/say.h"
#include "trust/trust_text.h"

namespace {

const char PUBLIC_HEAD[] = "brantle-public-key 1";
const char SECRET_HEAD[] = "brantle-secret-key 1";
const char KEY_KIND[] = "ed25519";

// The two lines of a key file: its head, then "ed25519 <hex>" of n bytes.
int parse_key_lines(std::string_view text, const char *head, uint8_t *out, size_t n, int *line,
                    const char **why)
{
    // line is set ahead of each check, so that on failure it already names the line at fault.
    std::string_view first, second, hex, rest = text;
    *line = 1;
    if (!next_line(&rest, &first) || first != head) {
        *why = "not a brantle key file of this kind";
        return -22;
    }
    *line = 2;
    if (!next_line(&rest, &second) || !keyword_value(second, KEY_KIND, &hex) ||
        !parse_hex(hex, out, n)) {
        *why = "no ed25519 key of the right length";
        return -22;
    }
    *line = 3;
    // Even one more newline after the key line is refused.
    if (!rest.empty()) {
        *why = "text after the key";
        return -22;
    }
    return 0;
}

// The text of a key file, made in one buffer so that no copy of secret
// bytes is left behind in freed memory (the caller wipes the one).
std::string key_file_text(const char *head, const uint8_t *bytes, size_t n)
{
    std::string text(head);
    text += "\n";
    text += KEY_KIND;
    text += " ";
    size_t at = text.size();
    // The buffer gets its full size before any hex goes in, so a reallocation can only move the
    // head. For a public key, at is 29 and the size 29 + 64 + 1 = 94; the last byte takes the
    // terminating zero of sodium_bin2hex and then becomes the newline.
    text.resize(at + 2 * n + 1);
    sodium_bin2hex(text.data() + at, 2 * n + 1, bytes, n);
    text.back() = '\n';
    return text;
}

void say_unreadable(const char *what, const char *path)
{
    say("failed to read %s,%m,%s\n", what, path);
}

} // namespace

void key_id_of(const uint8_t pk[crypto_sign_PUBLICKEYBYTES], uint8_t id[KEY_ID_BYTES])
{
    uint8_t hash[crypto_generichash_BYTES_MAX];
    // Hashes to the full 64 bytes and keeps the first 8. Asking BLAKE2b for a shorter output would
    // give a different id, since the output length goes into the hash.
    crypto_generichash(hash, sizeof hash, pk, crypto_sign_PUBLICKEYBYTES, nullptr, 0);
    for (size_t i = 0; i < KEY_ID_BYTES; i++)
        id[i] = hash[i];
}

std::string key_id_text(const uint8_t id[KEY_ID_BYTES]) { return hex_text(id, KEY_ID_BYTES); }

std::string public_key_text(const public_key *key)
{
    return key_file_text(PUBLIC_HEAD, key->bytes, sizeof key->bytes);
}

int parse_public_key(std::string_view text, public_key *key, int *line, const char **why)
{
    if (parse_key_lines(text, PUBLIC_HEAD, key->bytes, sizeof key->bytes, line, why) < 0)
        return -22;
    key_id_of(key->bytes, key->id);
    return 0;
}

int parse_secret_key(std::string_view text, secret_key *key, int *line, const char **why)
{
    return parse_key_lines(text, SECRET_HEAD, key->bytes, sizeof key->bytes, line, why);
}

int write_key_pair(const char *name)
{
    char secret_path[PATH_MAX], public_path[PATH_MAX];
    // snprintf returns the length it needed, so a result of the buffer's size or more means a cut
    // path. Both paths are checked before either file is made.
    if (snprintf(secret_path, sizeof secret_path, "%s.key", name) >= int(sizeof secret_path) ||
        snprintf(public_path, sizeof public_path, "%s.pub", name) >= int(sizeof public_path)) {
        say("failed to write key pair,name too long,%s\n", name);
        return -14;
    }
    if (sodium_init() < 0) {
        say("failed to write key pair,no random source\n");
        return -14;
    }
    public_key pk;
    secret_key sk;
    crypto_sign_keypair(pk.bytes, sk.bytes);
    std::string secret = key_file_text(SECRET_HEAD, sk.bytes, sizeof sk.bytes);
    int written = write_new_file(secret_path, secret, 0600, true);
    sodium_memzero(secret.data(), secret.size());
    if (written < 0) {
        say("failed to create secret key,%m,%s\n", secret_path);
        return -14;
    }
    if (write_new_file(public_path, public_key_text(&pk), 0644, true) < 0) {
        // Printed before the unlink, which could change the errno that %m shows. The secret file
        // removed next is this call's own, as exclusive creation would have refused an existing
        // one.
        say("failed to create public key,%m,%s\n", public_path);
        ::unlink(secret_path); // a secret without its public half is of no use
        return -14;
    }
    return 0;
}

namespace {

// A key file read and parsed, its text wiped afterwards (a secret key's
// bytes stay nowhere but in the key): 0, or -14 with a line naming it.
template <typename K>
int read_key_file(const char *path, const char *what, K *key,
                  int (*parse)(std::string_view, K *, int *, const char **))
{
    std::string text;
    int got = read_small_file(path, KEY_FILE_LIMIT, &text);
    int line = 0;
    const char *why = nullptr;
    int parsed = got < 0 ? -22 : parse(text, key, &line, &why);
    // Reached after a failed read or parse too, so no way out skips the wipe.
    sodium_memzero(text.data(), text.size());
    if (got < 0)
        say_unreadable(what, path);
    else if (parsed < 0)
        say("failed to read %s,line %d,%s,%s\n", what, line, why, path);
    return got < 0 || parsed < 0 ? -14 : 0;
}

} // namespace

int read_public_key(const char *path, public_key *key)
{
    return read_key_file(path, "public key", key, parse_public_key);
}

int read_secret_key(const char *path, secret_key *key)
{
    return read_key_file(path, "secret key", key, parse_secret_key);
}
