// Erase of an MTD range, one erase block at a time.
#include "flash/flash.h"
#include "flash/requests.h"

#include "base/holders.h"
#include "base/say.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

struct erase_walk {
    int fd;
    mtd_info_user info;
    int verbose;
    bool nand;
    bool can_query_bad = true; // cleared when the driver cannot report bad blocks
    int erase_error = 0;       // errno of the first block that could not be erased
    unsigned char *readback;   // one erase block, or nullptr: no read-back
};

enum { BLOCK_USE, BLOCK_SKIP, BLOCK_STOP };

int classify_block(erase_walk &w, uint64_t offset)
{
    if (!w.can_query_bad)
        return BLOCK_USE;
    int bad = mtd_block_bad(w.fd, offset);
    if (bad > 0) {
        if (w.verbose)
            say("Skipping bad block at 0x%08x\n", unsigned(offset));
        return BLOCK_SKIP;
    }
    if (bad == 0)
        return BLOCK_USE;
    if (errno != EOPNOTSUPP) {
        say("MTD get bad block failed: %m\n");
        return BLOCK_STOP;
    }
    w.can_query_bad = false;
    if (!w.nand)
        return BLOCK_USE;
    say("Bad block check not available\n");
    return BLOCK_STOP;
}

// The offset of the first 32-bit word of block that is not all ones, or
// size when every whole word is. 256 bytes at a time (one AND of them, in
// vector registers) until a run differs.
uint32_t first_unerased_word(const unsigned char *block, uint32_t size)
{
    constexpr uint32_t RUN = 256;
    uint32_t at = 0;
    for (; at + RUN <= size; at += RUN) {
        uint64_t all = ~uint64_t(0);
        for (uint32_t i = 0; i < RUN; i += 8) {
            uint64_t w;
            memcpy(&w, block + at + i, 8);
            all &= w;
        }
        if (all != ~uint64_t(0))
            break;
    }
    for (; at + 4 <= size; at += 4) {
        uint32_t word;
        memcpy(&word, block + at, 4);
        if (word != 0xffffffff)
            return at;
    }
    return size;
}

// -1 when the freshly erased block holds a word other than all ones.
int check_blank(const erase_walk &w, uint64_t offset)
{
    uint32_t size = w.info.erasesize;
    if (plat_lseek(w.fd, int64_t(offset), SEEK_SET) < 0) {
        say("failed to lseek continue,%m\n");
        return 0;
    }
    ssize_t got = plat_read(w.fd, w.readback, size);
    if (got < 0 || uint32_t(got) != size) {
        say("failed to read back continue,%m\n");
        return 0;
    }
    uint32_t at = first_unerased_word(w.readback, size);
    if (at == size)
        return 0;
    uint32_t word;
    memcpy(&word, w.readback + at, 4);
    say("Newly-erased block contained word 0x%lx at offset 0x%08x\n", (unsigned long)word,
        unsigned(offset + at));
    led_signal();
    errno = EIO; // the check failed, not the LED files
    return -1;
}

// -1 stops the walk.
int erase_block(erase_walk &w, uint64_t offset)
{
    int verdict = classify_block(w, offset);
    if (verdict != BLOCK_USE)
        return verdict == BLOCK_SKIP ? 0 : -1;
    if (w.verbose)
        say("\rErasing %d Kibyte @ %x -- %2llu %% complete.", int(w.info.erasesize / 1024),
            unsigned(offset), (unsigned long long)(offset * 100 / w.info.size));
    if (mtd_erase_range(w.fd, uint32_t(offset), w.info.erasesize) < 0) {
        say("MTD Erase failure: %m\n");
        if (!w.erase_error)
            w.erase_error = errno ? errno : EIO;
        return 0;
    }
    if (!w.nand && w.readback)
        return check_blank(w, offset);
    return 0;
}

} // namespace

int mtd_erase(int fd, uint32_t start, uint32_t end, int verbose)
{
    erase_walk w{fd, {}, verbose, false, true, 0, nullptr};
    if (mtd_info_query(fd, &w.info) < 0 || !mtd_units_known(&w.info)) {
        say("failed to MEMGETINFO mtd %m\n");
        return -1;
    }
    uint64_t stop = end < w.info.size ? end : w.info.size;
    heap_buffer readback(io_alloc(w.info.erasesize));
    if (!readback)
        say("failed to alloc readback continue,%m\n");
    w.readback = readback.data;
    w.nand = w.info.type == MTD_TYPE_NAND;
    for (uint64_t offset = start; offset < stop; offset += w.info.erasesize)
        if (erase_block(w, offset) < 0)
            return -1;
    if (verbose)
        say("\n");
    if (!w.erase_error)
        return 0;
    errno = w.erase_error; // the caller's line names the failed erase
    return -1;
}
