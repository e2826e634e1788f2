#pragma once
// Detached image signatures (IMAGE.sig), as docs/signature-file.md gives
// them:
//
//   brantle-signature 1
//   key-id <16 hex digits>
//   digest blake2b-512
//   signature <128 hex digits>
//
// The signature is Ed25519 over the signed message of signed_message().
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trust/image_digest.h"
#include "trust/keys.h"

constexpr size_t SIGNATURE_FILE_LIMIT = 4096;

struct image_signature {
    uint8_t key_id[KEY_ID_BYTES];
    uint8_t bytes[crypto_sign_BYTES];
};

// What is signed: a text naming the format and the digest kind, then the
// digest itself.
std::string signed_message(const uint8_t digest[DIGEST_BYTES]);

std::string signature_text(const image_signature *sig);
// 0; -22 with the line (from 1) and the reason.
int parse_signature(std::string_view text, image_signature *sig, int *line, const char **why);

void sign_digest(const secret_key *key, const uint8_t digest[DIGEST_BYTES], image_signature *sig);
bool signature_good(const public_key *key, const image_signature *sig,
                    const uint8_t digest[DIGEST_BYTES]);
