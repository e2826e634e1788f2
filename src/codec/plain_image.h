#pragma once
// An image read as the bytes it holds once unscrambled, without changing
// the file: what a signature of a scrambled image covers.
#include <cstddef>
#include <cstdint>

// Takes the next len bytes; negative to stop the reading.
typedef int (*plain_sink)(void *ctx, const uint8_t *data, size_t len);

// Hands sink every byte that the image file at path holds after rom_unpack,
// in file order and in pieces of at most 64 KiB; a plain image as it is
// stored. 0; -14 when the image cannot be read or unscrambled (the reason
// printed, as rom_unpack prints it) or the sink stopped.
int read_plain_image(const char *path, plain_sink sink, void *ctx);
