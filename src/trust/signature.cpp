/*
 * Writes, parses, makes and checks detached signatures. parse_signature walks the SIGNATURE_LINES
 * table, and take_line checks one line of the file against its row. sign_digest and signature_good
 * both get the signed bytes from signed_message, so the two sides agree on them; a change there
 * makes signatures already issued fail.
 */
#include "trust/signature.h"

#include "trust/trust_text.h"

namespace {

const char SIGNATURE_HEAD[] = "brantle-signature 1";

struct signature_line {
    const char *keyword; // nullptr: the head line, as it stands
    const char *why;     // when the line is missing or wrong
};

// A row's index is its line in the file less one and also picks the case in take_line, so rows and
// cases must change together.
const signature_line SIGNATURE_LINES[] = {
    {nullptr, "not a brantle signature file of version 1"},
    {"key-id", "no key id of 16 hex digits"},
    {"digest", "digest kind is not blake2b-512"},
    {"signature", "no signature of 128 hex digits"},
};

bool take_line(int i, std::string_view line, image_signature *sig)
{
    std::string_view value;
    const char *keyword = SIGNATURE_LINES[i].keyword;
    if (!keyword)
        return line == SIGNATURE_HEAD;
    if (!keyword_value(line, keyword, &value))
        return false;
    switch (i) {
    case 1: return parse_hex(value, sig->key_id, sizeof sig->key_id);
    case 2: return value == DIGEST_KIND;
    default: return parse_hex(value, sig->bytes, sizeof sig->bytes);
    }
}

} // namespace

std::string signed_message(const uint8_t digest[DIGEST_BYTES])
{
    std::string m = std::string(SIGNATURE_HEAD) + "\n" + DIGEST_KIND + "\n";
    // The digest goes in as raw bytes, not hex, with its length given because it may hold zero
    // bytes. The message is 20 + 12 + 64 = 96 bytes long.
    m.append(reinterpret_cast<const char *>(digest), DIGEST_BYTES);
    return m;
}

std::string signature_text(const image_signature *sig)
{
    return std::string(SIGNATURE_HEAD) + "\nkey-id " + key_id_text(sig->key_id) + "\ndigest " +
           DIGEST_KIND + "\nsignature " + hex_text(sig->bytes, sizeof sig->bytes) + "\n";
}

int parse_signature(std::string_view text, image_signature *sig, int *line, const char **why)
{
    int count = int(sizeof SIGNATURE_LINES / sizeof SIGNATURE_LINES[0]);
    for (int i = 0; i < count; i++) {
        std::string_view got;
        *line = i + 1;
        *why = SIGNATURE_LINES[i].why;
        if (!next_line(&text, &got) || !take_line(i, got, sig))
            return -22;
    }
    *line = count + 1;
    *why = "text after the signature";
    // line and why are filled in even on success, so only the return value tells the outcome.
    return text.empty() ? 0 : -22;
}

void sign_digest(const secret_key *key, const uint8_t digest[DIGEST_BYTES], image_signature *sig)
{
    std::string m = signed_message(digest);
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    // A libsodium Ed25519 secret key carries its public key, so the key id can be worked out from
    // it alone.
    crypto_sign_ed25519_sk_to_pk(pk, key->bytes);
    key_id_of(pk, sig->key_id);
    crypto_sign_detached(sig->bytes, nullptr, reinterpret_cast<const unsigned char *>(m.data()),
                         m.size(), key->bytes);
}

bool signature_good(const public_key *key, const image_signature *sig,
                    const uint8_t digest[DIGEST_BYTES])
{
    std::string m = signed_message(digest);
    return crypto_sign_verify_detached(sig->bytes, reinterpret_cast<const unsigned char *>(m.data()),
                                       m.size(), key->bytes) == 0;
}
