#pragma once
// What -e asks of an image before anything changes: a good signature by a
// trusted key when the device has one, and the board's identity.
#include <cstdint>
#include <string>

#include "image/rom_image.h"
#include "trust/key_store.h"
#include "trust/signature.h"

// The signature side of one install, from before the image is read to the
// verdict on its digest.
struct signature_check {
    const char *image;
    std::string sig_path; // IMAGE.sig, or the file --signature names
    key_store store;
    bool required;        // trusted keys exist: nothing installs unsigned
    image_signature sig;  // read when required
    const public_key *key; // the trusted key the signature names
};

// Loads the trusted keys and, when there are any, reads the signature file
// (sig_option, or IMAGE.sig) and finds the key it names: 0, or -14 with one
// line naming the image and why (no keys readable, no signature, a
// malformed one, an untrusted key). With no keys, -V says the image goes
// unsigned.
int start_signature_check(const char *image, const char *sig_option, signature_check *c);

// As start_signature_check, with the keys of c->store: reads the signature
// that a good one is required of. brantle-pack verify checks with it too.
int read_image_signature(const char *image, const char *sig_option, signature_check *c);

// The verdict on the digest of the plain image: 0 when no signature is
// required or it is good; -14 with its line when it is bad.
int finish_signature_check(const signature_check *c, const uint8_t digest[DIGEST_BYTES]);

// Whether the image may go onto this board: 0 when there is no board file,
// the identities match, or force installs it anyway (one line says so);
// -14 with the line naming both identities, or the malformed board line.
int check_board_identity(const char *image, const rom_header *rom, bool force);
