#include "install/preflight/preflight.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/options.h"
#include "base/say.h"
#include "install/preflight/image_pass.h"
#include "install/progress.h"
#include "install/update_record.h"

namespace {

constexpr long NO_CHECK = -1;

// A block as the walk meets it.
struct walked_block {
    int n;
    uint64_t offset;  // of the header
    block_buffer b;
    long check;       // its entry in the payload checks, or NO_CHECK
    bool passed;      // the preflight lets the walk install it
};

struct preflight_run {
    walk_image *w;
    const signature_check *sig; // a signature to verify, or nullptr
    image_digest digest;        // of the whole file, when there is one
    uint32_t flags;
    std::vector<walked_block> blocks;
    payload_checks checks;
    preflight_result *result;
    int failed; // refusals that stop the install
};

void say_refused(const walked_block *k, const char *what, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void say_refused(const walked_block *k, const char *what, const char *fmt, ...)
{
    char why[192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    const blk_header *h = &k->b.head;
    say("failed to check blk %d%s,%s,%.*s\n", k->n, what, why, field_len(h->name, sizeof h->name),
        h->name);
}

bool header_sized(const walked_block *k) { return k->b.head.hsize.get() <= MAX_BLK_HSIZE; }

uint64_t rom_end(const walk_image *w) { return uint64_t(w->rom.hsize.get()) + w->rom.length.get(); }

// A block the walk can step over: its payload inside its total, its end
// inside the ROM header's length.
bool block_whole(const preflight_run *p, const walked_block *k)
{
    const blk_header *h = &k->b.head;
    uint32_t total = h->total.get();
    if (p->w->is_rom && k->offset >= rom_end(p->w)) {
        say_refused(k, "", "starts at %llu,beyond the rom header's hsize + length %llu",
                    (unsigned long long)k->offset, (unsigned long long)rom_end(p->w));
        return false;
    }
    if (!block_total_in_range(k->offset, total)) {
        say_refused(k, "", "bad total,the walk cannot go on");
        return false;
    }
    uint64_t used = uint64_t(h->hsize.get()) + h->length.get();
    if (header_sized(k) && used > total) { // a larger header is passed over
        say_refused(k, "", "total %u less than hsize %u + length %u,the next header lies in the payload",
                    total, h->hsize.get(), h->length.get());
        return false;
    }
    if (p->w->is_rom && k->offset + total > rom_end(p->w)) {
        say_refused(k, "", "ends at %llu,beyond the rom header's hsize + length %llu",
                    (unsigned long long)(k->offset + total), (unsigned long long)rom_end(p->w));
        return false;
    }
    return true;
}

// The walk as execute_image will make it, header by header: -14 when it
// is not whole (the line printed), whatever -s and -f say.
int walk_whole(preflight_run *p)
{
    uint64_t offset = p->w->start;
    int n = 0;
    for (; walk_has_block(p->w, offset); n++) {
        p->blocks.push_back({n, offset, {}, NO_CHECK, false});
        walked_block *k = &p->blocks.back();
        if (read_block_header(p->w->fd.get(), offset, &k->b) < 0 || !block_whole(p, k))
            return -14;
        if (header_sized(k) && payload_has_check(&k->b.head))
            k->check = long(add_payload_check(&p->checks, &k->b.head, offset + k->b.head.hsize.get()));
        offset += k->b.head.total.get();
    }
    if (!p->w->is_rom)
        return 0;
    if (offset != rom_end(p->w)) {
        say("failed to check rom,the walk ends at %llu,its header says %llu\n",
            (unsigned long long)offset, (unsigned long long)rom_end(p->w));
        return -14;
    }
    if (uint32_t(n) != p->w->rom.blocks.get()) {
        say("failed to check rom,the walk finds %d blocks,its header says %u\n", n,
            p->w->rom.blocks.get());
        return -14;
    }
    return 0;
}

void add_to_digest(void *ctx, const uint8_t *data, size_t length, uint64_t)
{
    digest_add(static_cast<image_digest *>(ctx), data, length);
}

bool signature_required(const preflight_run *p) { return p->sig && p->sig->required; }

// Whether any check needs the image's bytes: a read that feeds nothing
// would only copy the whole image once more than the install does.
bool image_bytes_needed(const preflight_run *p)
{
    return !p->checks.blocks.empty() || signature_required(p);
}

// Every check that needs the image's bytes, each a consumer of its one read.
std::vector<pass_consumer> image_consumers(preflight_run *p)
{
    std::vector<pass_consumer> consumers = {payload_consumer(&p->checks)};
    if (signature_required(p)) {
        digest_start(&p->digest);
        consumers.push_back({add_to_digest, &p->digest});
    }
    return consumers;
}

// The signature's verdict comes before any block's: a block of an image
// that is not the one signed has nothing to say.
int verify_signature(preflight_run *p)
{
    if (!signature_required(p))
        return 0;
    digest_end(&p->digest, p->result->digest);
    p->result->digest_known = true;
    return finish_signature_check(p->sig, p->result->digest);
}

// A failing payload check refuses the block; -f force lets it through,
// and says so.
bool payload_passes(const preflight_run *p, const walked_block *k)
{
    if (k->check == NO_CHECK)
        return true;
    const payload_check &c = p->checks.blocks[size_t(k->check)];
    if (payload_check_good(c))
        return true;
    if (!(p->flags & BLK_FLAG_FORCE)) {
        say_refused(k, "", "bad verify,0x%08x!=0x%08x", c.value, c.expected);
        return false;
    }
    const blk_header *h = &k->b.head;
    say("blk %d bad verify,0x%08x!=0x%08x,installed as -f force asks,%.*s\n", k->n, c.value,
        c.expected, field_len(h->name, sizeof h->name), h->name);
    return true;
}

// Asks the block onto its partition (or the backup partition forced).
bool block_passes(preflight_run *p, const walked_block *k, int forced, const char *what)
{
    char why[160];
    block_to_check blk = {k->n, p->w, k->offset, &k->b, forced};
    if (preflight_block(&blk, p->flags, why, sizeof why))
        return true;
    say_refused(k, what, "%s", why);
    return false;
}

void note_refusal(preflight_run *p, uint64_t offset)
{
    if (g_options.skipbad)
        p->result->refused.push_back(offset);
    else
        p->failed++;
}

void check_walk(preflight_run *p)
{
    for (walked_block &k : p->blocks) {
        if (!header_sized(&k))
            continue; // the walk passes over a larger header
        k.passed = payload_passes(p, &k) && block_passes(p, &k, -1, "");
        if (!k.passed)
            note_refusal(p, k.offset);
        else
            p->result->install_bytes += install_bytes(p->w, k.offset, &k.b.head, int(k.b.head.id.get()));
    }
}

// The block a backup pass would copy: the last one with its id whose
// header the walk takes.
const walked_block *backup_source(const preflight_run *p, const backup_pass *pass)
{
    const walked_block *found = nullptr;
    for (const walked_block &k : p->blocks)
        if (header_sized(&k) && k.b.head.id.get() == pass->id)
            found = &k;
    return found;
}

// A backup the environment asks for is checked onto its partition like
// any block; one whose block the walk will not install is not made.
// The environment is read once, and only for an image that holds a
// block a backup would copy.
void check_backups(preflight_run *p)
{
    env_requests &asked = p->result->env;
    bool read = false;
    for (int i = 0; i < BACKUP_COUNT; i++) {
        const backup_pass *pass = &BACKUP_PASSES[i];
        const walked_block *k = backup_source(p, pass);
        if (!k || !k->passed)
            continue;
        if (!read)
            read_env_requests(&asked);
        read = true;
        if (!env_requests_has(&asked, pass->request))
            continue;
        if (block_passes(p, k, pass->partition, " for backup")) {
            p->result->backup_passed[i] = int64_t(k->offset);
            p->result->install_bytes += install_bytes(p->w, k->offset, &k->b.head, pass->partition);
        }
        else if (!g_options.skipbad)
            p->failed++;
    }
}

} // namespace

int preflight_walk(walk_image *w, uint32_t flags, const signature_check *sig,
                   preflight_result *result)
{
    preflight_run p{};
    p.w = w;
    p.sig = sig;
    p.flags = flags;
    p.result = result;
    if ((w->is_rom && !rom_complete(w)) || walk_whole(&p) < 0)
        return -14;
    if (image_bytes_needed(&p) &&
        read_image_once(w->fd.get(), uint64_t(w->size), image_consumers(&p)) < 0)
        return -14;
    if (verify_signature(&p) < 0)
        return -14;
    check_walk(&p);
    check_backups(&p);
    if (p.failed)
        return -14;
    if (g_options.verbose)
        say("preflight:%d blocks,%d to skip\n", int(p.blocks.size()), int(result->refused.size()));
    return 0;
}

int preflight_image(const char *path, uint32_t flags, preflight_result *result)
{
    walk_image w;
    if (open_walk(path, &w) < 0)
        return -14;
    return preflight_walk(&w, flags, nullptr, result);
}

bool preflight_refused(const preflight_result *result, uint64_t offset)
{
    return !result || std::find(result->refused.begin(), result->refused.end(), offset) !=
                          result->refused.end();
}
