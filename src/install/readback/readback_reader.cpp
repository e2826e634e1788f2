// The device's bytes in the order the stream handed them to the writer.
#include "install/readback/readback_parts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

#include "base/say.h"
#include "flash/requests.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t LINEAR_UNIT = 256 * 1024;
constexpr uint32_t DIRECT_ALIGN = 4096;

bool nand_pages(const readback_reader *r) { return r->t->kind == FLASH_T_NAND && r->t->sim_fd <= 0; }

uint32_t unit_room(const readback_reader *r)
{
    if (!nand_pages(r))
        return LINEAR_UNIT;
    uint32_t pages = r->t->geo.erasesize / r->t->geo.writesize;
    return pages * (r->l->record ? r->l->record : r->t->geo.writesize);
}

// Whole reads from the partition or the simulation file: the count, or -1.
ssize_t read_at(const readback_reader *r, uint8_t *buf, uint32_t len, uint64_t at)
{
    if (r->t->sim_fd > 0)
        return ::pread(r->fd, buf, len, off_t(at));
    if (plat_lseek(r->fd, int64_t(at), SEEK_SET) < 0)
        return -1;
    uint32_t got = 0;
    while (got < len) {
        ssize_t n = plat_read(r->fd, buf + got, len - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += uint32_t(n);
    }
    return got;
}

int read_failed(const readback_reader *r)
{
    say("failed to read back,%m,%s\n", r->t->path);
    return -14;
}

int read_linear(readback_reader *r, uint64_t want)
{
    uint32_t len = want < r->room ? uint32_t(want) : r->room;
    ssize_t n = read_at(r, r->buf, len, r->next_dev);
    if (n < 0)
        return read_failed(r);
    if (uint32_t(n) != len) {
        errno = ENOSPC; // the stream went further than the partition reads
        return read_failed(r);
    }
    r->unit_dev = r->next_dev;
    r->next_dev += len;
    r->unit_len = len;
    return 0;
}

// The OOB areas of the block's pages, placed behind each page's data.
int read_oob_areas(readback_reader *r, uint64_t block)
{
    const flash_geometry &g = r->t->geo;
    uint32_t pages = g.erasesize / g.writesize;
    for (uint32_t k = pages; k-- > 0;) {
        uint8_t *record = r->buf + uint64_t(k) * r->l->record;
        memmove(record, r->buf + uint64_t(k) * g.writesize, g.writesize);
    }
    for (uint32_t k = 0; k < pages; k++) {
        uint8_t *oob = r->buf + uint64_t(k) * r->l->record + g.writesize;
        mtd_oob_buf request = {uint32_t(block + uint64_t(k) * g.writesize), g.oobsize, oob};
        if (plat_ioctl(r->fd, MEMREADOOB, &request) < 0)
            return read_failed(r);
    }
    return 0;
}

// The next good erase block: its pages, and their OOB areas for records.
int read_nand_block(readback_reader *r)
{
    const flash_geometry &g = r->t->geo;
    for (; r->next_dev + g.erasesize <= g.size; r->next_dev += g.erasesize) {
        int bad = mtd_block_bad(r->fd, r->next_dev);
        if (bad < 0)
            return read_failed(r);
        if (bad == 0)
            break;
    }
    if (r->next_dev + g.erasesize > g.size) {
        errno = ENOSPC;
        return read_failed(r);
    }
    ssize_t n = read_at(r, r->buf, g.erasesize, r->next_dev);
    if (n != ssize_t(g.erasesize))
        return read_failed(r);
    if (r->l->record && read_oob_areas(r, r->next_dev) < 0)
        return -14;
    r->unit_dev = r->next_dev;
    r->next_dev += g.erasesize;
    r->unit_len = r->room;
    return 0;
}

} // namespace

readback_reader::~readback_reader()
{
    std::free(buf);
    if (own_fd >= 0)
        plat_close(own_fd);
}

int reader_open(readback_reader *r)
{
    r->room = unit_room(r);
    void *p = nullptr;
    if (posix_memalign(&p, DIRECT_ALIGN, r->room) != 0) {
        say("failed to malloc,%m,%d\n", int(r->room));
        return -14;
    }
    r->buf = static_cast<uint8_t *>(p);
    r->fd = r->t->sim_fd > 0 ? r->t->sim_fd : r->t->fd;
    if (r->t->kind == FLASH_T_EMMC && r->t->sim_fd <= 0) {
        // The device, not the page cache, must answer.
        r->own_fd = plat_open(r->t->path, O_RDONLY | O_DIRECT);
        if (r->own_fd < 0)
            return read_failed(r);
        r->fd = r->own_fd;
    }
    return 0;
}

int reader_next(readback_reader *r, uint64_t want)
{
    r->unit_pos += r->unit_len;
    r->unit_len = 0;
    return nand_pages(r) ? read_nand_block(r) : read_linear(r, want);
}

void reader_say_difference(const readback_reader *r, uint64_t pos)
{
    uint64_t in = pos - r->unit_pos;
    if (!nand_pages(r) || !r->l->record) {
        say("failed to read back,%s,differs at 0x%08llx\n", r->t->path,
            (unsigned long long)(r->unit_dev + in));
        return;
    }
    uint64_t page = r->unit_dev + in / r->l->record * r->t->geo.writesize;
    uint32_t at = uint32_t(in % r->l->record);
    if (at < r->t->geo.writesize)
        say("failed to read back,%s,differs at 0x%08llx\n", r->t->path, (unsigned long long)(page + at));
    else
        say("failed to read back,%s,oob of page 0x%08llx differs at byte %u\n", r->t->path,
            (unsigned long long)page, at - r->t->geo.writesize);
}
