// Positioning and reading, the same for MTD and eMMC partitions: the
// partition's end bounds both, as the kernel's character and block devices do.
#include "platform/emulated/sim_internal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Moves and reads through a handle's own position, and decides which offsets of a range are marked
// bad or corrupt. The range test here underlies both sim_corrupted and sim_block_bad. Seeking
// keeps the position between 0 and the partition size, which reading relies on when it shortens a
// request to the bytes left.
bool sim_hits(const std::vector<uint64_t> &offsets, uint64_t pos, uint64_t len)
{
    // Comparing off - pos with len avoids computing pos + len, which could wrap; a len of 0
    // matches nothing.
    for (uint64_t off : offsets)
        if (off >= pos && off - pos < len)
            return true;
    return false;
}

const void *sim_corrupted(const sim_handle &h, uint64_t pos, const void *buf, size_t len,
                          std::vector<uint8_t> *copy)
{
    if (!sim_hits(h.part.corrupt, pos, len))
        return buf;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    copy->assign(in, in + len);
    for (uint64_t off : h.part.corrupt)
        if (sim_hits({off}, pos, len)) {
            (*copy)[off - pos] ^= 1;
            sim_log(h.root, "fault %s corrupt 0x%llx", h.part.name.c_str(), (unsigned long long)off);
        }
    // The result points into *copy, so the caller must keep that vector alive until the write is
    // done.
    return copy->data();
}

bool sim_block_bad(const sim_part &p, const uint8_t *states, uint64_t off)
{
    // With 0x20000-byte blocks, offset 0x2a000 rounds down to 0x20000, which is state byte 1.
    uint64_t start = off - off % p.erasesize;
    if (sim_hits(p.bad, start, p.erasesize))
        return true;
    return states && (states[start / p.erasesize] & SIM_BLOCK_GROWN_BAD);
}

int64_t sim_dev_lseek(sim_handle &h, int64_t offset, int whence)
{
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = int64_t(h.pos); break;
    case SEEK_END: base = int64_t(h.part.size); break;
    default: return sim_fail(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset))
        return sim_fail(EINVAL);
    int64_t target = base + offset;
    // A target equal to the size is allowed; a read there returns 0.
    if (target < 0 || uint64_t(target) > h.part.size)
        return sim_fail(EINVAL);
    h.pos = uint64_t(target);
    return target;
}

ssize_t sim_dev_read(sim_handle &h, void *buf, size_t len)
{
    if (h.pos >= h.part.size)
        return 0;
    if (len > h.part.size - h.pos)
        len = size_t(h.part.size - h.pos);
    if (sim_known_cells(h).erased(h.pos, len)) { // as the file holds them, without a copy
        memset(buf, 0xff, len);
        h.pos += len;
        return ssize_t(len);
    }
    ssize_t n = ::pread(h.fd, buf, len, off_t(h.pos));
    if (n > 0)
        h.pos += uint64_t(n);
    return n;
}
