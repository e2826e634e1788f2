#pragma once
// The digest a signature covers: BLAKE2b-512 over every byte of the plain
// image file (for a scrambled image, the bytes it holds once unscrambled).
#include <cstddef>
#include <cstdint>

#include <sodium.h>

constexpr size_t DIGEST_BYTES = 64;
// The digest kind's name in a signature file and in the signed message.
constexpr const char DIGEST_KIND[] = "blake2b-512";

struct image_digest {
    crypto_generichash_state state;
};

void digest_start(image_digest *d);
void digest_add(image_digest *d, const void *data, size_t len);
void digest_end(image_digest *d, uint8_t out[DIGEST_BYTES]);

// Adds the bytes [from, to) of fd, read with pread in pieces of buf's
// size: 0; -1 with errno set (EIO when the file ends before to).
int digest_file_range(image_digest *d, int fd, uint64_t from, uint64_t to, uint8_t *buf,
                      size_t size);

// The digest of the image file at path in its plain form, the file itself
// left as it is: 0, or -14 with the reason printed.
int digest_plain_image(const char *path, uint8_t out[DIGEST_BYTES]);
