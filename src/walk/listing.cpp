#include "walk/listing.h"

#include "base/say.h"

void print_hex(const char *label, uint32_t value)
{
    say("%-16s:0x%08x\n", label, value);
}

void print_dec(const char *label, uint32_t value)
{
    // The cast makes the value signed, so a field of 0xffffffff prints as -1.
    say("%-16s:%d\n", label, int32_t(value));
}

void print_size(const char *label, uint64_t value)
{
    say("%-16s:%llu\n", label, (unsigned long long)value);
}

static void print_text(const char *label, const char *field, size_t width)
{
    // The precision caps the bytes printed, so a name that fills its field needs no terminating
    // zero.
    say("%-16s:%.*s\n", label, field_len(field, width), field);
}

void print_rom_fields(const rom_header *rom)
{
    print_hex("rom magic", rom->magic.get());
    print_dec("rom hsize", rom->hsize.get());
    print_hex("rom hcrc", rom->hcrc.get());
    print_hex("rom format", rom->format.get());
    print_hex("rom flags", rom->flags.get());
    print_size("rom lenght", rom->length.get());
    print_hex("rom verify", rom->verify.get());
    print_dec("rom blocks", rom->blocks.get());
    print_dec("rom dev id", rom->dev_id.get());
    print_text("rom dev name", rom->dev_name, sizeof rom->dev_name);
    print_text("rom oem name", rom->oem_name, sizeof rom->oem_name);
    print_text("rom version", rom->version, sizeof rom->version);
}

void print_rom_header(const char *path, const rom_header *rom)
{
    say("============ROM<%s>=============\n", path);
    print_rom_fields(rom);
    print_dec("rom hw id", rom->hw_id.get());
    print_dec("rom sw id", rom->sw_id.get());
    for (int i = 0; i < int(sizeof rom->cid); i++)
        if (rom->cid[i])
            say("%-16s:%d=%d\n", "rom rom cid", i, rom->cid[i]);
}

static const char *verdict_label(payload_verdict verdict)
{
    switch (verdict) {
    case VERIFY_GOOD: return "blk good verify";
    case VERIFY_BAD: return "blk bad  verify";
    default: return "blk none verify";
    }
}

const blk_header_forms LISTING_FORMS = {print_dec, print_hex};
const blk_header_forms INSTALL_FORMS = {print_hex, print_dec};

void print_blk_header(const blk_header *blk, bool hcrc_good, payload_verdict verdict,
                      const blk_header_forms *forms)
{
    print_hex("blk magic", blk->magic.get());
    forms->hsize("blk hsize", blk->hsize.get());
    print_hex(hcrc_good ? "blk good hcrc" : "blk bad  hcrc", blk->hcrc.get());
    forms->flags("blk flags", blk->flags.get());
    print_size("blk lenght", blk->length.get());
    print_size("blk total", blk->total.get());
    print_hex(verdict_label(verdict), blk->verify.get());
    print_dec("blk type", blk->type.get());
    print_dec("blk id", blk->id.get());
    print_text("blk name", blk->name, sizeof blk->name);
    print_text("blk version", blk->version, sizeof blk->version);
    say("%-16s:%s\n", "blk cypher", blk_cypher_word(blk->cypher.get()));
    say("%-16s:%s\n", "blk data", blk_data_word(blk->data.get()));
}
