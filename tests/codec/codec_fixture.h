#pragma once
// Small fixtures for the codec tests: byte patterns, files, captured output,
// LZMA streams and images built by hand from the format.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/run.h"

typedef std::vector<uint8_t> bytes;

bytes pattern_bytes(size_t n, uint32_t seed);  // incompressible
bytes text_bytes(size_t n);                    // compressible, like firmware

bytes to_bytes(const std::string &s);
std::string to_string(const bytes &b);
void write_bytes(const std::string &path, const bytes &b);
bytes read_bytes(const std::string &path);

// A descriptor closed at the end of the scope.
struct test_fd {
    int fd;
    explicit test_fd(int f) : fd(f) {}
    test_fd(const test_fd &) = delete;
    test_fd &operator=(const test_fd &) = delete;
    ~test_fd();
};
int open_in(const std::string &path);   // read-only
int open_out(const std::string &path);  // created empty, read-write

// What f printed on standard output.
template <typename F> std::string printed(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A .lzma stream of data made by our encoder (size in the header).
bytes lzma_stream_of(const bytes &data);

// The 13-byte .lzma header with the given fields.
bytes lzma_header(uint8_t props, uint32_t dict, uint64_t size);

// A block: 128-byte header and the stored payload with its fill.
bytes make_block(const bytes &stored, uint32_t cypher, uint32_t type = 1, const char *name = "blk");

// A plain ROM image (format 2) holding the blocks, and then tail.
bytes make_rom(const std::vector<bytes> &blocks, const bytes &tail = {});

// Scrambles a plain image by the format's definition, each range in one call.
bytes scrambled_by_hand(const bytes &plain, uint32_t type, uint32_t version);

// Recomputes the hcrc of the ROM header at the start of b.
void seal_rom(bytes &b);

// The field of a header at its byte offset, read big-endian.
uint32_t be_word(const bytes &b, size_t offset);
void set_be_word(bytes &b, size_t offset, uint32_t v);
