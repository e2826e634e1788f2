#include "install/target.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "base/options.h"
#include "base/say.h"

namespace {

constexpr uint32_t EMMC_CHUNK = 65536;

void show_mtd(int kind, const flash_geometry *g)
{
    say("info mtd:type=%s,size=%-4d,block=%-4d,page=%-4d,oob=%-4d\n",
        kind == FLASH_T_NAND ? "nand" : "nor", int(g->size), int(g->erasesize),
        int(g->writesize), int(g->oobsize));
}

void show_emmc(int kind, const flash_geometry *g)
{
    say("info mtd:type=%d,size=%-4d,block=%-4d,page=%-4d oob=%-4d\n", kind, int(g->size),
        int(g->erasesize), int(g->writesize), int(g->oobsize));
}

const target_kind MTD_TARGET = {
    "/dev/mtd%d", "skiping block,mtd%d...\n", "open mtd:%s\n", "failed to open mtd,%m,%s\n",
    "fake-mtd%d-", mtd_geometry, mtd_geometry, show_mtd, true, true,
};

const target_kind EMMC_TARGET = {
    "/dev/block/mmcblk0p%d", "skiping block,mmcblk0p%d...\n", "open mtdblock:%s\n",
    "failed to open mtdblock,%m,%s\n", "fake-mmcblk0p%d-", mtdblock_geometry,
    mtdblock_check_geometry, show_emmc, false, false,
};

int open_device(install_target *t, bool quiet)
{
    if (g_options.verbose && !quiet)
        say(t->row->open_line, t->path);
    t->dev.reset(plat_open(t->path, O_RDWR));
    if (t->dev.get() < 0 && t->row->mtd0_fallback && g_options.skipbad && g_options.simulate) {
        // only the source of a geometry: nothing is erased or written on it
        snprintf(t->path, sizeof t->path, t->row->device, 0);
        t->dev.reset(plat_open(t->path, O_RDWR));
    }
    if (t->dev.get() < 0) {
        if (quiet)
            snprintf(t->why, sizeof t->why, "cannot open %s,%s", t->own_path, strerror(errno));
        else
            say(t->row->open_failed, t->path);
        return -14;
    }
    return 0;
}

} // namespace

bool run_changes_device()
{
    return !g_options.simulate && !g_options.discard;
}

// A caller must test for nullptr before open_target, which uses the row at once.
const target_kind *target_kind_for(uint32_t type)
{
    switch (type) {
    case ROM_BLK_T_NAND_RAW:
    case ROM_BLK_T_NAND_OOB:
    case ROM_BLK_T_NOR_RAW:
        return &MTD_TARGET;
    case ROM_BLK_T_EMMC_RAW:
        return &EMMC_TARGET;
    default:
        return nullptr;
    }
}

void choose_chunk(int kind, uint32_t type, const flash_geometry *geo, bool block_align,
                  uint32_t *chunk, uint32_t *align)
{
    if (kind == FLASH_T_EMMC) {
        // A sector per writer call would be a system call per 512 bytes;
        // whole sectors up to 64 KiB make the same bytes land. --verbose
        // tells every chunk, so there the chunk stays one sector.
        uint32_t sector = geo->erasesize;
        // A sector of 0 must not reach the division; it leaves chunk and align at 0, which
        // units_usable refuses. A 512-byte sector gives 128 sectors, 65536 bytes.
        bool gather = sector && sector < EMMC_CHUNK && !g_options.verbose;
        *chunk = gather ? EMMC_CHUNK / sector * sector : sector;
        *align = sector;
        return;
    }
    // A block of 131072 bytes with 2048 + 64 byte pages gives a chunk of 64 * 64 + 131072 =
    // 135168, and an align of 2112 unless whole blocks are asked for. A writesize of 0 skips the
    // division and is refused later by units_usable.
    if (kind == FLASH_T_NAND && type == ROM_BLK_T_NAND_OOB && geo->writesize) {
        *chunk = geo->erasesize / geo->writesize * geo->oobsize + geo->erasesize;
        *align = block_align ? *chunk : geo->writesize + geo->oobsize;
        return;
    }
    *chunk = geo->erasesize;
    *align = block_align ? geo->erasesize : geo->writesize;
}

bool units_usable(int kind, const flash_geometry *geo, uint32_t chunk, uint32_t align)
{
    if (kind < 0)
        return true; // the stream refuses the kind itself
    // align is tested for 0 before the remainder is taken, so the order of these terms matters.
    return geo->erasesize && geo->writesize && chunk && align && chunk % align == 0 &&
           chunk <= INT_MAX - 64;
}

int open_target(const target_kind *row, const blk_header *head, int n, install_target *t,
                bool quiet)
{
    t->row = row;
    t->partition = n;
    t->why[0] = '\0';
    snprintf(t->path, sizeof t->path, row->device, n);
    snprintf(t->own_path, sizeof t->own_path, row->device, n);
    if (open_device(t, quiet) < 0)
        return -14;
    bool writes = !quiet && run_changes_device();
    t->kind = (writes ? row->geometry : row->check_geometry)(t->dev.get(), &t->geo);
    if (g_options.verbose && !quiet)
        row->show_geometry(t->kind, &t->geo);
    choose_chunk(t->kind, head->type.get(), &t->geo, g_options.block_align != 0, &t->chunk,
                 &t->align);
    if (units_usable(t->kind, &t->geo, t->chunk, t->align))
        return 0;
    errno = EINVAL;
    if (quiet)
        snprintf(t->why, sizeof t->why, "unusable geometry,erasesize=%u,writesize=%u,%s",
                 t->geo.erasesize, t->geo.writesize, t->own_path);
    else
        say("failed to use geometry,erasesize=%u,writesize=%u,oobsize=%u,%s\n", t->geo.erasesize,
            t->geo.writesize, t->geo.oobsize, t->path);
    return -14;
}
