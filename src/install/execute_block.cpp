#include "install/install.h"

#include "base/options.h"
#include "base/say.h"
#include "image/image_file.h"
#include "walk/listing.h"

namespace {

enum block_verdict { VERDICT_NONE, VERDICT_GOOD, VERDICT_BAD };

block_verdict payload_verdict_of(const blk_header *head, int fd, uint64_t offset, uint32_t flags)
{
    if (!g_options.verify || !check_kind(flags) || !check_kind(head->flags.get()))
        return VERDICT_NONE;
    uint32_t payload = uint32_t(offset + head->hsize.get());
    return verify_payload(head, fd, payload, head->length.get()) == 0 ? VERDICT_GOOD
                                                                      : VERDICT_BAD;
}

void print_text(const char *label, const char *field, size_t width)
{
    say("%-16s:%.*s\n", label, field_len(field, width), field);
}

const char *verdict_label(block_verdict verdict)
{
    switch (verdict) {
    case VERDICT_GOOD: return "blk good verify";
    case VERDICT_BAD: return "blk bad  verify";
    default: return "blk none verify";
    }
}

// The block header as the installer shows it: hsize in hex, flags in decimal.
void show_block(const blk_header *h, bool hcrc_good, block_verdict verdict)
{
    print_hex("blk magic", h->magic.get());
    print_hex("blk hsize", h->hsize.get());
    print_hex(hcrc_good ? "blk good hcrc" : "blk bad  hcrc", h->hcrc.get());
    print_dec("blk flags", h->flags.get());
    print_dec("blk lenght", h->length.get());
    print_dec("blk total", h->total.get());
    print_hex(verdict_label(verdict), h->verify.get());
    print_dec("blk type", h->type.get());
    print_dec("blk id", h->id.get());
    print_text("blk name", h->name, sizeof h->name);
    print_text("blk version", h->version, sizeof h->version);
    say("%-16s:%s\n", "blk cypher", blk_cypher_word(h->cypher.get()));
    say("%-16s:%s\n", "blk data", blk_data_word(h->data.get()));
}

// A block that is not what its header and checksum say is not installed,
// unless the command line forces it.
const char *damage_of(const blk_header *h, bool hcrc_good, block_verdict verdict)
{
    if (h->magic.get() != BLK_MAGIC)
        return "bad magic";
    if (!hcrc_good)
        return "bad hcrc";
    if (verdict == VERDICT_BAD)
        return "bad verify";
    return nullptr;
}

} // namespace

int execute_block(block_buffer *b, int image_fd, uint64_t offset, uint32_t flags, int n,
                  int forced, block_report *report)
{
    block_report ignored{};
    block_report *r = report ? report : &ignored;
    *r = {};
    if (read_block_header(image_fd, offset, b) < 0)
        return -14;
    const blk_header *h = &b->head;
    if (g_options.verbose)
        print_dec("blk header", h->hsize.get());
    if (!block_total_usable(offset, h->total.get(), n))
        return -14;
    if (h->hsize.get() > MAX_BLK_HSIZE) {
        say("suck ,invalid blk header size,%d\n", int(h->hsize.get()));
        return 0;
    }
    r->sized = true;
    bool hcrc_good = block_hcrc_good(b);
    block_verdict verdict = payload_verdict_of(h, image_fd, offset, flags);
    if (g_options.verbose)
        show_block(h, hcrc_good, verdict);
    const char *damage = damage_of(h, hcrc_good, verdict);
    int64_t result = -14;
    if (damage && !(flags & BLK_FLAG_FORCE))
        say("failed to install blk %d,%s,%.*s\n", n, damage, field_len(h->name, sizeof h->name),
            h->name);
    else
        result = install_block(h, image_fd, uint32_t(offset + h->hsize.get()), h->length.get(),
                               forced, r);
    if (result >= 0)
        return 0;
    if (!g_options.skipbad)
        return -14;
    say("!!!!!!<<<skip %d bad block>>>!!!!!!\n", n);
    return 0;
}
