#pragma once
// Cypher types onto transforms, and the chunked file copies they run on.
#include <cstdint>

constexpr uint32_t COPY_CHUNK = 65536;

// Changes buf in place; returns the number of bytes to keep.
typedef int (*cypher_transform)(uint8_t *buf, int len);

// In-memory dispatch of the scrambling types 3, 4, 128, 129: len, or -14.
int cypher_decrypt(uint32_t type, uint8_t *buf, int len);
int cypher_encrypt(uint32_t type, uint8_t *buf, int len);

// Copies length bytes from absolute in_offset of in_fd to the current
// position of out_fd, chunk bytes at a time, through transform when given.
// Returns the bytes written (short when the input ends), or -14.
int64_t copy_transform(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t chunk,
                   cypher_transform transform);

// Positions both descriptors and copies length bytes: through the kernel
// where the two offsets are alike within a page, else from a mapping of the
// input; what either leaves (another file system, a range within one file,
// the end of the input) goes through copy_transform with 64 KiB and no
// transform. Returns the bytes copied, or -14.
int64_t copy_region(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t out_offset);

// Decodes a payload of the given cypher type into out_fd from its offset 0.
// Returns the decoded byte count (0 for an empty payload) or a negative value.
int64_t decode2file(uint32_t type, int in_fd, uint32_t in_offset, uint32_t length, int out_fd);
