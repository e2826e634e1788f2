// NAND writer: whole pages, optionally with their OOB bytes, stepping over
// bad erase blocks.
#include "flash/flash.h"
#include "flash/requests.h"

#include "base/say.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

struct nand_page_geometry {
    uint32_t writesize;
    uint32_t oobsize;
};
const nand_page_geometry accepted_geometries[] = {{256, 8}, {512, 16}, {2048, 64}};

// Sized for the largest accepted geometry and shared by all calls.
uint8_t page_buffer[2048];
uint8_t oob_buffer[64];

struct nand_stream {
    int fd;                  // the partition: seeks and queries
    int out_fd;              // where page data goes: the partition or the simulation file
    bool with_oob;           // WRITE_DATA_OOB: page records of data and OOB bytes
    bool simulating;
    int verbose;
    mtd_info_user info;
    nand_oobinfo oobsel;     // only its oobfree table is used
    uint64_t entry;          // offset on entry, for messages
    uint64_t offset;         // next page to write
    int64_t block_start;     // erase block checked last, -1 for none
    bool two_step = false;   // the kernel has no MEMWRITE: OOB bytes, then data
};

// pagelen: one page of data, and its OOB bytes with WRITE_DATA_OOB.
uint32_t record_length(const nand_stream &s)
{
    return s.info.writesize + (s.with_oob ? s.info.oobsize : 0);
}

bool geometry_accepted(const mtd_info_user &info)
{
    for (const nand_page_geometry &g : accepted_geometries)
        if (g.writesize == info.writesize && g.oobsize == info.oobsize)
            return true;
    return false;
}

// Moves the offset past bad blocks; -1 when a query fails.
int skip_bad_blocks(nand_stream &s)
{
    while (s.offset < s.info.size) {
        int64_t block = int64_t(s.offset - s.offset % s.info.erasesize);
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
            s.offset = uint64_t(block) + s.info.erasesize;
        }
    }
    return 0;
}

// The image's OOB bytes in the free regions, 0xff everywhere else (the
// driver's error-correction bytes).
void compose_oob(const nand_stream &s, const uint8_t *oob)
{
    for (const auto &region : s.oobsel.oobfree) {
        uint32_t at = region[0], length = region[1];
        if (length == 0)
            break;
        if (at >= s.info.oobsize)
            continue;
        if (length > s.info.oobsize - at)
            length = s.info.oobsize - at;
        memcpy(oob_buffer + at, oob + at, length);
    }
}

int write_oob(const nand_stream &s)
{
    if (s.simulating)
        return 0;
    mtd_oob_buf request = {uint32_t(s.offset), s.info.oobsize, oob_buffer};
    if (plat_ioctl(s.fd, MEMWRITEOOB, &request) < 0) {
        say("failed to MEMWRITEOOB,%m\n");
        return -1;
    }
    return 0;
}

int write_page(const nand_stream &s, const uint8_t *page)
{
    if (plat_lseek(s.fd, int64_t(s.offset), SEEK_SET) < 0) {
        say("failed to lseek,%m\n");
        return -1;
    }
    if (write_all_or_fail(s.out_fd, page, s.info.writesize) < 0 ||
        (s.simulating && s.with_oob &&
         write_all_or_fail(s.out_fd, oob_buffer, s.info.oobsize) < 0)) {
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
    request.len = s.info.writesize;
    request.ooblen = s.info.oobsize;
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
int prepare_stream(nand_stream &s, int len)
{
    if (mtd_info_query(s.fd, &s.info) < 0 || !mtd_units_known(&s.info)) {
        say("failed to MEMGETINFO,%m\n");
        return -1;
    }
    if (!geometry_accepted(s.info)) {
        say("Unknown flash (not normal NAND)\n");
        return -1;
    }
    if (s.with_oob) {
        if (plat_ioctl(s.fd, MEMGETOOBSEL, &s.oobsel) < 0) {
            say("failed to MEMGETOOBSEL,%m\n");
            return -1;
        }
        memset(oob_buffer, 0xff, sizeof oob_buffer);
    }
    int pagelen = int(record_length(s));
    if (s.with_oob && len % pagelen) {
        say("buffer not page aligned, bufleft = %d,pagelen = %d\n", len, pagelen);
        return -1;
    }
    if (len < 0 || uint64_t(len / pagelen) * s.info.writesize > s.info.size - s.offset) {
        say("Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n", len,
            pagelen, s.info.oobsize, s.info.size);
        return -1;
    }
    return 0;
}

// Writes the page at the current offset from the next record of the data;
// the bytes of data it used, or -1.
int put_page(nand_stream &s, const uint8_t *data, uint32_t left)
{
    const uint8_t *page = data;
    uint32_t used = record_length(s);
    if (left < s.info.writesize) { // a short last page, RAW mode only
        memcpy(page_buffer, data, left);
        memset(page_buffer + left, 0xff, s.info.writesize - left);
        page = page_buffer;
        used = left;
    }
    if (s.with_oob) {
        compose_oob(s, data + s.info.writesize);
        if (!s.simulating && !s.two_step) {
            int one_program = write_page_with_oob(s, page);
            if (one_program <= 0)
                return one_program < 0 ? -1 : int(used);
            s.two_step = true;
        }
        if (write_oob(s) < 0)
            return -1;
    }
    return write_page(s, page) < 0 ? -1 : int(used);
}

} // namespace

int nand_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int verbose,
               int sim_fd)
{
    if (mode != WRITE_DATA_RAW && mode != WRITE_DATA_OOB) {
        say("Unknown data type.\n");
        return -1;
    }
    nand_stream s{fd, sim_fd > 0 ? sim_fd : fd, mode == WRITE_DATA_OOB, sim_fd > 0, verbose,
                  {}, {}, *offset, *offset, -1};
    if (prepare_stream(s, len) < 0)
        return -1;
    uint32_t left = uint32_t(len);
    while (left > 0 && s.offset < s.info.size) {
        if (skip_bad_blocks(s) < 0)
            return -1;
        if (s.offset >= s.info.size)
            break;
        int used = put_page(s, data, left);
        if (used < 0)
            return -1;
        data += used;
        left -= uint32_t(used);
        s.offset += s.info.writesize;
    }
    *offset = s.offset;
    if (left > 0) {
        say("Data did not fit into device, due to bad blocks\n");
        return -1;
    }
    return 0;
}
