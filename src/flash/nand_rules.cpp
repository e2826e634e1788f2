// What the NAND writer takes: its data modes, page geometries, OOB layout,
// record lengths and room.
#include "flash/flash.h"
#include "flash/requests.h"
#include "flash/rules_by_kind.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstring>

namespace {

struct nand_page_geometry {
    uint32_t writesize;
    uint32_t oobsize;
};
// Written exactly as they always were, whatever the rules around them.
const nand_page_geometry classic_geometries[] = {{256, 8}, {512, 16}, {2048, 64}};

bool classic(uint32_t writesize, uint32_t oobsize)
{
    for (const nand_page_geometry &g : classic_geometries)
        if (g.writesize == writesize && g.oobsize == oobsize)
            return true;
    return false;
}

// Plain pages need no OOB layout: any page the kernel's NAND core reports,
// any OOB size. Page records need OOB bytes, no more than one buffer holds.
bool geometry_taken(uint32_t writesize, uint32_t oobsize, int mode)
{
    if (classic(writesize, oobsize))
        return true;
    if (writesize < NAND_PAGE_MIN || writesize > NAND_PAGE_MAX)
        return false;
    return mode == WRITE_DATA_RAW || (oobsize > 0 && oobsize <= NAND_OOB_MAX);
}

void copy_pairs(oob_free_table *table, const uint32_t (*pairs)[2])
{
    for (int i = 0; i < OOB_FREE_PAIRS; i++) {
        table->pair[i][0] = pairs[i][0];
        table->pair[i][1] = pairs[i][1];
    }
}

} // namespace

int oob_free_query(int fd, oob_free_table *table)
{
    *table = oob_free_table{};
    nand_oobinfo sel;
    memset(&sel, 0, sizeof sel);
    if (plat_ioctl(fd, MEMGETOOBSEL, &sel) == 0) {
        copy_pairs(table, sel.oobfree);
        return 0;
    }
    int refused = errno;
    nand_ecclayout_user layout;
    memset(&layout, 0, sizeof layout);
    if (plat_ioctl(fd, ECCGETLAYOUT, &layout) == 0) {
        for (int i = 0; i < OOB_FREE_PAIRS; i++) {
            table->pair[i][0] = layout.oobfree[i].offset;
            table->pair[i][1] = layout.oobfree[i].length;
        }
        return 0;
    }
    errno = refused;
    return -1;
}

int nand_target_query(int fd, int mode, write_target *t, write_refusal *r)
{
    if (mode != WRITE_DATA_RAW && mode != WRITE_DATA_OOB)
        return refuse_write(r, -1, EINVAL, "Unknown data type.");
    if (int refused = mtd_target_units(fd, -1, t, r))
        return refused;
    if (!geometry_taken(t->writesize, t->oobsize, mode))
        return refuse_write(r, -1, EINVAL, "Unknown flash (not normal NAND)");
    t->unit = t->writesize + (mode == WRITE_DATA_OOB ? t->oobsize : 0);
    if (mode == WRITE_DATA_OOB && oob_free_query(fd, &t->oobfree) < 0)
        return refuse_write(r, -1, errno, "failed to MEMGETOOBSEL,%s", strerror(errno));
    return 0;
}

int nand_length_check(const write_target *t, int len, write_refusal *r)
{
    if (t->mode == WRITE_DATA_OOB && len % int(t->unit))
        return refuse_write(r, -1, EINVAL, "buffer not page aligned, bufleft = %d,pagelen = %d", len,
                            int(t->unit));
    return 0;
}

// Whole pages only, bad blocks not counted: the walk finds those.
int nand_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r)
{
    if (len >= 0 && uint64_t(len / int(t->unit)) * t->writesize <= t->size - offset)
        return 0;
    return refuse_write(r, -1, ENOSPC,
                        "Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes",
                        len, int(t->unit), t->oobsize, unsigned(t->size));
}
