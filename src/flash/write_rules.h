#pragma once
// What a writer asks of a partition and of a call before it writes a byte.
// The writers ask it on every call, and the install's check before anything
// changes asks the same functions (writer_accepts), so that a block the
// check passes is one the writers take.
#include <cstddef>
#include <cstdint>

// NAND pages the writer takes beyond the three classic geometries, and the
// largest OOB area of a page record: the kernel's own NAND limits.
constexpr uint32_t NAND_PAGE_MIN = 512;
constexpr uint32_t NAND_PAGE_MAX = 16384;
constexpr uint32_t NAND_OOB_MAX = 1664;

// The OOB bytes of a page that are free for data: up to 8 (offset, length)
// pairs, ending at the first pair of length 0.
constexpr int OOB_FREE_PAIRS = 8;
struct oob_free_table {
    uint32_t pair[OOB_FREE_PAIRS][2];
};

// A partition as its writer sees it, asked anew on every call.
struct write_target {
    int kind;               // FLASH_T_*
    int mode;               // WRITE_DATA_*
    uint64_t size;          // bytes
    uint32_t erasesize;     // NAND: the bad-block step
    uint32_t writesize;     // NAND page, NOR write unit, eMMC logical sector
    uint32_t oobsize;       // NAND
    uint32_t unit;          // one record of a call: a page (with its OOB bytes for
                            // page records), a write unit, a sector
    oob_free_table oobfree; // NAND page records: where the image's OOB bytes go
};

// Why a writer refuses: its result, the errno that names the reason, and
// the line it prints for it (without the newline).
struct write_refusal {
    int result;
    int error;
    char line[200];
};

// Asks the partition what the writer of kind asks before it writes in mode:
// 0 with t filled, or the writer's negative result with r filled.
int write_target_query(int kind, int fd, int mode, write_target *t, write_refusal *r);
// Whether a call of len bytes is whole records of the target (a NAND page
// in RAW mode may be short): 0, or the writer's negative result with r.
int write_length_check(const write_target *t, int len, write_refusal *r);
// Whether the whole records of a call of len bytes fit behind offset, bad
// blocks not counted: 0, or the writer's negative result with r.
int write_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r);

// Whether the writer of kind takes, on the partition fd, a stream of calls
// of chunk bytes and a last call padded to a multiple of align: 0, or the
// writer's negative result with r filled (what it would print, and why).
int writer_accepts(int kind, int fd, int mode, uint32_t chunk, uint32_t align, write_refusal *r);

// Prints the refusal's line with errno set to its error, and leaves errno
// so; returns its result.
int say_refusal(const write_refusal *r);
// Fills r: result, errno and the line; always returns result.
int refuse_write(write_refusal *r, int result, int error, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The free OOB table of a NAND partition: MEMGETOOBSEL, or where a kernel
// refuses that (before 4.6 it does for more than 32 ECC bytes) its other
// layout record, ECCGETLAYOUT. 0, or -1 with errno of MEMGETOOBSEL.
int oob_free_query(int fd, oob_free_table *table);
// Calls each(offset, length) for every free region, clipped to the OOB
// area: a region reaching past oobsize never reaches past the buffer.
template <typename Each> void for_each_free_region(const oob_free_table &t, uint32_t oobsize, Each each)
{
    for (const auto &pair : t.pair) {
        uint32_t at = pair[0], length = pair[1];
        if (length == 0)
            break;
        if (at >= oobsize)
            continue;
        each(at, length < oobsize - at ? length : oobsize - at);
    }
}
