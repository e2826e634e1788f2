#pragma once
// The preflight: before anything on the device changes, every block that the
// walk would install is asked the questions its installation will meet
// (header, payload check, cypher, LZMA header, partition, geometry, writer,
// room). Nothing is erased or written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "install/block_walk.h"

// The blocks the preflight refused, by header offset in walk order; with -s
// the walk skips them before their partitions are touched.
struct preflight_result {
    std::vector<uint64_t> refused;
};

// Checks the image as execute_image will walk it: 0 when the install may
// start; -14 when it must not (the reason printed: one line per failing
// block, or the line of the image's own failure). With -s a failing block
// is reported and listed instead.
int preflight_image(const char *path, uint32_t flags, preflight_result *result);

bool preflight_refused(const preflight_result *result, uint64_t offset);

// Whether the block at offset may be installed (or is not installed at all:
// a type without a partition, or deselected by -o): true; false with the
// reason in why.
bool preflight_block(const walk_image *w, uint64_t offset, const block_buffer *b,
                     uint32_t flags, char *why, size_t size);

// The decoded size a cypher1 payload declares in its 13-byte header, when
// the decoder takes its properties: 0; -1 with the reason in *why.
int lzma_payload_size(int fd, uint32_t offset, uint32_t length, uint64_t *size, const char **why);
