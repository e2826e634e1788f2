#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "codec/rle.h"
#include "codec/write_full.h"

namespace {

// The bytes to encode: the given count, or the whole file for a count <= 0.
// Never more than the file holds, so that the mapping covers every byte read.
int64_t input_length(int fd, int32_t in_len)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return -14;
    if (in_len <= 0)
        return st.st_size;
    return in_len <= st.st_size ? in_len : -14;
}

} // namespace

int rle_encode_file(int in_fd, int32_t in_len, int out_fd, uint32_t min_run, uint32_t max_record,
                    uint32_t check_a, uint32_t check_b)
{
    if (in_fd <= 0 || out_fd <= 0)
        return -22;
    if (::lseek(in_fd, 0, SEEK_SET) != 0 || ::lseek(out_fd, 0, SEEK_SET) != 0)
        return -14;
    int64_t len = input_length(in_fd, in_len);
    if (len <= 0 || len > INT32_MAX / 2)
        return -14;
    void *addr = ::mmap(nullptr, size_t(len), PROT_READ, MAP_SHARED, in_fd, 0);
    if (addr == MAP_FAILED)
        return -14;
    unique_map input(addr, size_t(len));
    // Twice the input covers the worst container; the header on top lets
    // inputs of a few bytes encode as well.
    uint32_t size = uint32_t(len) * 2 + RLE_HEADER_SIZE + 2 * RLE_RECORD_HSIZE;
    heap_buffer out(size);
    if (!out)
        return -14;
    if (rle_encode(static_cast<const uint8_t *>(addr), int32_t(len), out.data, &size, min_run,
                   max_record, check_a, check_b) != 0)
        return -14;
    return write_full(out_fd, out.data, size) == size ? 0 : -14;
}
