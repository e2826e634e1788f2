#pragma once
// Helpers of the packing tests: captured output, containers taken apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/rle.h"

typedef std::vector<uint8_t> bytes;

// What f printed on standard output.
template <typename F> std::string printed(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

inline bytes to_bytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

inline std::string to_string(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

// One record of a container: kind and the input length it stands for.
struct rle_rec {
    int kind;
    uint32_t length;
    bool operator==(const rle_rec &) const = default;
};

inline void PrintTo(const rle_rec &r, std::ostream *os)
{
    *os << (r.kind == RLE_KIND_RUN ? "run " : r.kind == RLE_KIND_LITERAL ? "lit " : "kind? ")
        << r.length;
}

// The records of a container, read by the format's definition.
inline std::vector<rle_rec> records_of(const bytes &c)
{
    std::vector<rle_rec> out;
    for (size_t at = RLE_HEADER_SIZE; at + 4 <= c.size();) {
        rle_rec r{c[at + 2], uint32_t(c[at]) | uint32_t(c[at + 1]) << 8};
        out.push_back(r);
        at += 4 + (r.kind == RLE_KIND_RUN ? 1 : r.length);
    }
    return out;
}

// Encodes input with a room of twice its size plus a header.
inline bytes rle_of(const bytes &input, uint32_t min_run, uint32_t max_record, int *result = nullptr)
{
    bytes out(input.size() * 2 + RLE_HEADER_SIZE + 16);
    uint32_t size = uint32_t(out.size());
    int r = rle_encode(input.data(), int32_t(input.size()), out.data(), &size, min_run, max_record,
                       0x11223344, 0x55667788);
    if (result)
        *result = r;
    out.resize(r == 0 ? size : 0);
    return out;
}

inline uint32_t le_word(const bytes &b, size_t offset)
{
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}
