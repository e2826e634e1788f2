// eMMC partitions: a plain file with a sector size, 64-bit offsets, and the
// BLK* requests.
#include "platform/emulated/sim_internal.h"

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Stores eMMC writes at the handle's position and answers block-device requests from the partition
// record. A write is checked and shortened first, then journalled, counted and stored. The journal
// must come before pwrite because it reads the original bytes from the same file.
ssize_t sim_emmc_write(sim_handle &h, const void *buf, size_t len)
{
    const sim_part &p = h.part;
    if (p.readonly)
        return sim_fail(EPERM);
    uint64_t pos = h.pos;
    if (pos >= p.size)
        return sim_fail(ENOSPC);
    if (len > p.size - pos)
        len = size_t(p.size - pos);
    // One listed offset inside the shortened range fails the whole write before anything is stored
    // or the position moves.
    for (uint64_t off : p.write_fail)
        if (sim_hits({off}, pos, len)) {
            sim_log(h.root, "fault %s write_fail 0x%llx", p.name.c_str(), (unsigned long long)off);
            return sim_fail(EIO);
        }
    if (len == 0)
        return 0;
    if (sim_journal_write(h, pos, len) < 0)
        return -1;
    bool cut = sim_flash_op(h, SIM_OP_WRITE, len);
    // At a power cut a 4096-byte write lands only its first 2048 bytes; sim_power_cut then ends
    // the process, so the code below it runs only for complete operations.
    size_t lands = cut ? len / 2 : len;
    std::vector<uint8_t> copy;
    ssize_t n = ::pwrite(h.fd, sim_corrupted(h, pos, buf, lands, &copy), lands, off_t(pos));
    if (cut)
        sim_power_cut(h, SIM_OP_WRITE, pos);
    if (n > 0)
        h.pos += uint64_t(n);
    return n;
}

int sim_emmc_ioctl(sim_handle &h, unsigned long request, void *arg)
{
    const sim_part &p = h.part;
    if (!arg)
        return sim_fail(EFAULT);
    switch (request) {
    case BLKROSET:
        sim_log(h.root, "blkroset %s %d", p.name.c_str(), *static_cast<const int *>(arg));
        return p.readonly ? sim_fail(EACCES) : 0;
    case BLKROGET:
        *static_cast<int *>(arg) = p.readonly ? 1 : 0;
        return 0;
    case BLKGETSIZE:
        *static_cast<unsigned long *>(arg) = static_cast<unsigned long>(p.size >> 9);
        return 0;
    case BLKSSZGET:
        *static_cast<int *>(arg) = int(p.sector);
        return 0;
    case BLKGETSIZE64:
        *static_cast<uint64_t *>(arg) = p.size;
        return 0;
    default:
        return sim_fail(ENOTTY);
    }
}
