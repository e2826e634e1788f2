#include "install/install.h"

#include <cerrno>
#include <cstring>

#include "base/options.h"
#include "base/say.h"
#include "install/backup_passes.h"
#include "install/interrupt.h"
#include "install/update_record.h"
#include "install/verified_read.h"
#include "walk/listing.h"

namespace {

struct backup_source {
    bool seen;       // the walk met a block with the pass's id
    uint64_t offset; // the last such block's header
    bool failed;     // the walk refused, skipped or failed that block
    int n;           // the index of that block
};

struct execution {
    walk_image *image;
    uint32_t flags;
    block_buffer block;
    backup_source sources[BACKUP_COUNT];
    int broken; // first block skipped after its partition changed, or -1
    const preflight_result *checked; // blocks to skip unopened, backups to make
};

void note_backup_source(execution *x, uint64_t offset, int n, bool failed)
{
    for (int i = 0; i < BACKUP_COUNT; i++)
        if (x->block.head.id.get() == BACKUP_PASSES[i].id)
            x->sources[i] = {true, offset, failed, n};
}

int stop_interrupted(const execution *x, int n, const block_report *report)
{
    say_interrupted_block(n, &x->block.head, report->target, report->touched);
    return -EINTR;
}

// The walk in file order; -14 when a block stops it, -EINTR when a caught
// signal does.
int walk_blocks(execution *x)
{
    uint64_t offset = x->image->start;
    for (int n = 0; walk_has_block(x->image, offset); n++) {
        if (g_options.verbose) {
            print_dec("blk index", uint32_t(n));
            print_size("blk offset", uint32_t(offset));
        }
        block_report report;
        bool refused = preflight_refused(x->checked, offset);
        int rc = execute_block(&x->block, x->image->fd.get(), offset, x->flags, n, -1, &report,
                               refused);
        if (rc == -EINTR)
            return stop_interrupted(x, n, &report);
        if (rc < 0)
            return -14;
        if (report.sized)
            note_backup_source(x, offset, n, report.failed);
        if (report.touched && !report.installed && x->broken < 0)
            x->broken = n;
        offset += x->block.head.total.get();
    }
    return 0;
}

// The pass copies only the block the preflight checked onto the backup
// partition and passed, and only when the walk installed it as well.
bool backup_checked(const execution *x, int i)
{
    const backup_source *s = &x->sources[i];
    return !s->failed && x->checked->backup_passed[i] == int64_t(s->offset);
}

// 1 when the pass was not asked for or was made; 0 when the request stands
// (failed, deselected, no block, not passed, or a dry run); -EINTR when a
// caught signal stopped it; -14 when the image changed after it was
// verified.
int run_backup(execution *x, const update_record *rec, int i)
{
    const backup_pass *pass = &BACKUP_PASSES[i];
    if (!record_asks(rec, pass->request))
        return 1;
    if (!x->sources[i].seen) {
        say("%s", pass->missing_line);
        return 0;
    }
    if (!backup_checked(x, i)) {
        say("%s", pass->unchecked_line);
        return 0;
    }
    say("%s", pass->start_line);
    block_report report;
    verified_read read(x->image, x->checked);
    int rc = execute_block(&x->block, x->image->fd.get(), x->sources[i].offset, x->flags, 0,
                           pass->partition, &report);
    if (rc == -EINTR)
        return stop_interrupted(x, x->sources[i].n, &report);
    if (end_verified_read(&read) < 0)
        return -14;
    say("%s", pass->end_line);
    return report.installed && !g_options.discard && !g_options.simulate;
}

// The reset table, less the requests whose backup was not made.
void reset_record(update_record *rec, const bool backup_made[BACKUP_COUNT])
{
    env_update_row rows[FWUP_RESET_COUNT];
    int count = 0;
    for (const env_update_row &row : fwup_reset_table) {
        bool pending = false;
        for (int i = 0; i < BACKUP_COUNT; i++)
            pending |= !backup_made[i] && strcmp(row.name, BACKUP_PASSES[i].request) == 0;
        if (!pending)
            rows[count++] = row;
    }
    record_updates(rec, rows, count);
}

} // namespace

int execute_walk(walk_image *w, uint32_t flags, const preflight_result *checked)
{
    if (!checked)
        return -14; // no verdict, nothing installed
    execution x{};
    x.image = w;
    x.flags = flags;
    x.checked = checked;
    x.broken = -1;
    if (w->is_rom) {
        if (g_options.verbose)
            print_rom_fields(&w->rom);
        if (!rom_complete(w))
            return -14;
    }
    if (interrupt_caught()) {
        say_interrupted_check(); // not a partition touched yet, nor the environment
        return -EINTR;
    }
    update_record rec;
    start_record(&rec, &checked->env);
    record_update(&rec, "fwup_install", "1");
    verified_read read(w, checked);
    int rc = walk_blocks(&x);
    if (rc == -EINTR)
        return rc;
    if (end_verified_read(&read) < 0)
        return -14;
    if (rc < 0)
        return rc;
    if (x.broken >= 0) {
        // its partition holds neither the old content nor the new
        say("failed to execute rom,blk %d was skipped after its partition was changed\n",
            x.broken);
        return -14;
    }
    record_update(&rec, "fwup_bk", "1");
    bool backup_made[BACKUP_COUNT];
    for (int i = 0; i < BACKUP_COUNT; i++) {
        int made = run_backup(&x, &rec, i);
        if (made < 0)
            return made;
        backup_made[i] = made > 0;
    }
    reset_record(&rec, backup_made);
    if (g_options.verbose)
        say("rom execute:done\n");
    return 0;
}

int execute_image(const char *path, uint32_t flags, const preflight_result *checked)
{
    walk_image w;
    if (open_walk(path, &w) < 0)
        return -14;
    return execute_walk(&w, flags, checked);
}
