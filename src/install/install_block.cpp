#include "install/install.h"

#include <cerrno>
#include <cstdio>

#include "base/holders.h"
#include "base/options.h"
#include "base/say.h"
#include "install/readback/block_readback.h"
#include "install/decode_stream.h"
#include "install/interrupt.h"
#include "install/sim_file.h"
#include "install/target.h"

namespace {

int erase_target(install_target *t, block_report *report)
{
    if (g_options.verbose)
        say("erase mtd:from 0x%08x to 0x%08x...\n", 0u, t->geo.size);
    if (!run_changes_device())
        return 0; // a dry run leaves the partition as it is
    report->touched = true;
    plat_phase phase("erase");
    if (mtd_erase(t->dev.get(), 0, t->geo.size, g_options.verbose) < 0) {
        say("failed to erase mtd,%m,%s", t->path);
        return -14;
    }
    return 0;
}

int64_t install_onto(const target_kind *row, const blk_header *head, int image_fd,
                     uint32_t payload_offset, uint32_t length, int n, block_report *report)
{
    install_target t;
    {
        plat_phase phase("open");
        if (open_target(row, head, n, &t) < 0)
            return -14;
    }
    unique_fd sim;
    char name[SIM_NAME_MAX] = "";
    if (g_options.simulate) {
        sim_file_name(row, n, head, name);
        sim.reset(open_sim_file(name, image_fd));
        if (sim.get() < 0)
            return -14;
    }
    snprintf(report->target, sizeof report->target, "%s", g_options.simulate ? name : t.path);
    block_readback readback;
    if (block_readback_start(&readback, &t, head, sim.get(), name) < 0)
        return -14;
    if (interrupt_caught())
        return -EINTR;
    if (row->erases && erase_target(&t, report) < 0)
        return -14;
    if (interrupt_caught())
        return -EINTR;
    if (g_options.verbose)
        say("%s: write align=%d:%d\n", g_options.simulate ? "decode2fake" : "decode2flash",
            int(t.chunk), int(t.align));
    if (run_changes_device())
        report->touched = true;
    int64_t r;
    {
        plat_phase phase("write");
        r = decode_to_device(head, image_fd, payload_offset, length, t.kind, t.dev.get(), t.chunk,
                             t.align, sim.get(), readback.stream());
    }
    if (r == -EINTR)
        return r;
    if (r < 0) {
        say("failed to decode,%m,%s", t.path);
        return r;
    }
    {
        plat_phase phase("readback");
        if (block_readback_check(&readback, head, image_fd, payload_offset, length) < 0)
            return -14;
    }
    if (g_options.verbose)
        say("blk execute:done\n");
    report->installed = true;
    return r;
}

} // namespace

bool block_type_passes(uint32_t type)
{
    return type == ROM_BLK_T_NONE || type == ROM_BLK_T_TOOL || type == ROM_BLK_T_FILE ||
           type == ROM_BLK_T_SCRIPT || type == ROM_BLK_T_EXECUTE;
}

bool block_selected(int n)
{
    if (g_options.option_count <= 0)
        return true;
    for (int i = 0; i < g_options.option_count && i < MAX_OPTION_IDS; i++)
        if (g_options.option_ids[i] == n)
            return true;
    return false;
}

int64_t install_block(const blk_header *head, int image_fd, uint32_t payload_offset,
                      uint32_t length, int forced, block_report *report)
{
    block_report ignored{};
    block_report *r = report ? report : &ignored;
    r->installed = r->touched = false;
    r->target[0] = '\0';
    int n = forced > 0 ? forced : int(head->id.get());
    uint32_t type = head->type.get();
    const target_kind *row = target_kind_for(type);
    if (!row)
        return block_type_passes(type) ? 0 : -14;
    if (!block_selected(n)) {
        if (g_options.verbose)
            say(row->skip_line, n);
        return 0;
    }
    return install_onto(row, head, image_fd, payload_offset, length, n, r);
}
