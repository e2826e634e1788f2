#pragma once
// One read of the image file in file order (ROM header, each block header
// and payload), in large pieces, each mapped where the file allows it.
// Every check that needs the image's bytes is a consumer of this one read,
// computed on the same piece: the file is read once, whatever is asked of
// it.
#include <cstddef>
#include <cstdint>
#include <vector>

// Called on each piece with the file offset of its first byte; pieces
// come in file order, back to back, and are 4-byte aligned in memory.
struct pass_consumer {
    void (*take)(void *ctx, const uint8_t *data, size_t length, uint64_t offset);
    void *ctx;
};

constexpr size_t PASS_BUFFER = 1u << 20;

// Reads bytes [0, end) of fd once and hands every piece to each consumer
// in list order: 0, or -14 with the line printed (read error, or the file
// ends before end, also when it is cut short during the pass); -EINTR,
// without a line, once SIGINT or SIGTERM was caught.
int read_image_once(int fd, uint64_t end, const std::vector<pass_consumer> &consumers);
