// NAND writer: whole pages, optionally with their OOB bytes, stepping over
// bad erase blocks.
#include "flash/flash.h"
#include "flash/requests.h"
#include "flash/write_rules.h"

#include "base/say.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Sized for the largest page and OOB area taken, and shared by all calls.
uint8_t page_buffer[NAND_PAGE_MAX];
uint8_t oob_buffer[NAND_OOB_MAX];

struct nand_stream {
    int fd;                  // the partition: seeks and queries
    int out_fd;              // where page data goes: the partition or the simulation file
    bool with_oob;           // WRITE_DATA_OOB: page records of data and OOB bytes
    bool simulating;
    int verbose;
    write_target t;          // geometry, record length and free OOB table
    uint64_t entry;          // offset on entry, for messages
    uint64_t offset;         // next page to write
    int64_t block_start;     // erase block checked last, -1 for none
    bool two_step = false;   // the kernel has no MEMWRITE: OOB bytes, then data
};

// Moves the offset past bad blocks; -1 when a query fails.
int skip_bad_blocks(nand_stream &s)
{
    while (s.offset < s.t.size) {
        int64_t block = int64_t(s.offset - s.offset % s.t.erasesize);
        if (block == s.block_start)
            return 0;
        s.block_start = block;
        if (s.verbose)
            say("Writing data to offset 0x%08x:0x%08x,%s\n", unsigned(s.entry), unsigned(block),
                s.with_oob ? "with oob" : "raw");
        int bad = mtd_block_bad(s.fd, uint64_t(block));
        if (bad < 0) {
            say("failed to MEMGETBADBLOCK,%m\n");
            return -1;
        }
        if (bad == 1) {
            say("Bad block at %x, from %x will be skipped\n", unsigned(block), unsigned(block));
            s.offset = uint64_t(block) + s.t.erasesize;
        }
    }
    return 0;
}

// The image's OOB bytes in the free regions, 0xff everywhere else (the
// driver's error-correction bytes).
void compose_oob(const nand_stream &s, const uint8_t *oob)
{
    for_each_free_region(s.t.oobfree, s.t.oobsize,
                         [oob](uint32_t at, uint32_t length) { memcpy(oob_buffer + at, oob + at, length); });
}

int write_oob(const nand_stream &s)
{
    if (s.simulating)
        return 0;
    mtd_oob_buf request = {uint32_t(s.offset), s.t.oobsize, oob_buffer};
    if (plat_ioctl(s.fd, MEMWRITEOOB, &request) < 0) {
        say("failed to MEMWRITEOOB,%m\n");
        return -1;
    }
    return 0;
}

// len bytes of page data, whole pages, at the current offset.
int write_pages(const nand_stream &s, const uint8_t *page, uint32_t len)
{
    if (plat_lseek(s.fd, int64_t(s.offset), SEEK_SET) < 0) {
        say("failed to lseek,%m\n");
        return -1;
    }
    if (write_all_or_fail(s.out_fd, page, len) < 0 ||
        (s.simulating && s.with_oob &&
         write_all_or_fail(s.out_fd, oob_buffer, s.t.oobsize) < 0)) {
        say("failed to write,%m\n");
        return -1;
    }
    return 0;
}

// A page record in one program, data and OOB bytes together (what NOP-1
// chips require): 1 when the kernel refuses MEMWRITE, else 0 or -1.
int write_page_with_oob(const nand_stream &s, const uint8_t *page)
{
    mtd_write_req request = {};
    request.start = s.offset;
    request.len = s.t.writesize;
    request.ooblen = s.t.oobsize;
    request.usr_data = uint64_t(uintptr_t(page));
    request.usr_oob = uint64_t(uintptr_t(oob_buffer));
    request.mode = MTD_OPS_PLACE_OOB;
    if (plat_ioctl(s.fd, MEMWRITE, &request) == 0)
        return 0;
    if (errno == ENOTTY || errno == EINVAL)
        return 1;
    say("failed to write,%m\n");
    return -1;
}

// Fetches geometry and OOB layout and checks that the data fits; -1 if not.
int prepare_stream(nand_stream &s, int mode, int len)
{
    write_refusal r;
    if (write_target_query(FLASH_T_NAND, s.fd, mode, &s.t, &r) < 0 ||
        write_length_check(&s.t, len, &r) < 0 || write_room_check(&s.t, len, s.offset, &r) < 0)
        return say_refusal(&r);
    if (s.with_oob)
        memset(oob_buffer, 0xff, s.t.oobsize);
    return 0;
}

// Writes the page at the current offset from the next record of the data;
// the bytes of data it used, or -1.
int put_page(nand_stream &s, const uint8_t *data, uint32_t left)
{
    const uint8_t *page = data;
    uint32_t used = s.t.unit;
    if (left < s.t.writesize) { // a short last page, RAW mode only
        memcpy(page_buffer, data, left);
        memset(page_buffer + left, 0xff, s.t.writesize - left);
        page = page_buffer;
        used = left;
    }
    if (s.with_oob) {
        compose_oob(s, data + s.t.writesize);
        if (!s.simulating && !s.two_step) {
            int one_program = write_page_with_oob(s, page);
            if (one_program <= 0)
                return one_program < 0 ? -1 : int(used);
            s.two_step = true;
        }
        if (write_oob(s) < 0)
            return -1;
    }
    return write_pages(s, page, s.t.writesize) < 0 ? -1 : int(used);
}

// Plain page data: the whole pages that go into the current erase block,
// in one request (the driver programs them page by page, as it would as
// many requests of a page: a system call or two a page was most of the
// tool's own cost on NAND); 0 for page records and a short last page.
uint32_t raw_run(const nand_stream &s, uint32_t left)
{
    if (s.with_oob)
        return 0;
    uint64_t block_end = s.offset - s.offset % s.t.erasesize + s.t.erasesize;
    uint64_t room = (block_end < s.t.size ? block_end : s.t.size) - s.offset;
    uint64_t run = left < room ? left : room;
    return uint32_t(run - run % s.t.writesize);
}

} // namespace

int nand_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int verbose,
               int sim_fd)
{
    nand_stream s{fd, sim_fd > 0 ? sim_fd : fd, mode == WRITE_DATA_OOB, sim_fd > 0, verbose,
                  {}, *offset, *offset, -1};
    if (prepare_stream(s, mode, len) < 0)
        return -1;
    uint32_t left = uint32_t(len);
    while (left > 0 && s.offset < s.t.size) {
        if (skip_bad_blocks(s) < 0)
            return -1;
        if (s.offset >= s.t.size)
            break;
        uint32_t run = raw_run(s, left);
        int used = run ? (write_pages(s, data, run) < 0 ? -1 : int(run)) : put_page(s, data, left);
        if (used < 0)
            return -1;
        data += used;
        left -= uint32_t(used);
        s.offset += run ? run : s.t.writesize;
    }
    *offset = s.offset;
    if (left > 0) {
        errno = ENOSPC;
        say("Data did not fit into device, due to bad blocks\n");
        return -1;
    }
    return 0;
}
