#pragma once
// The bytes an install takes from its image, shown to one watcher at a
// time: the digest that proves that the bytes installed are the bytes
// verified follows them. Readers call image_bytes_taken where bytes of the
// image are taken to be installed (block headers, payload pieces as read,
// before any transform); reads for other ends (a payload check shown with
// -V) are not taken.
#include <cstddef>
#include <cstdint>

typedef void (*image_watcher)(void *ctx, const uint8_t *data, size_t n, uint64_t offset);

// Hands every later image_bytes_taken on fd to watcher until the holder
// goes; one at a time.
struct image_watch {
    image_watch(int fd, image_watcher watcher, void *ctx);
    ~image_watch();
    image_watch(const image_watch &) = delete;
    image_watch &operator=(const image_watch &) = delete;
};

// n bytes at offset of fd were taken.
void image_bytes_taken(int fd, const void *data, size_t n, uint64_t offset);
