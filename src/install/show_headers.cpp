/*
 * Prints the fields of a ROM header and of a block header, one per line. show_rom and show_block
 * fetch each number with get() and pass it to a hexadecimal, decimal or unsigned printer; text
 * fields go through print_text with their array size. No checksum is computed here: the caller
 * supplies the header CRC result and the payload verdict, and these only choose a label.
 */
#include "install/show_headers.h"

#include "base/say.h"

namespace {

// The precision from field_len bounds the print, as a fixed-width field that is full need not end
// in a NUL.
void print_text(const char *label, const char *field, size_t width)
{
    say("%-16s:%.*s\n", label, field_len(field, width), field);
}

// Any verdict other than good or bad gets the "none" label.
const char *verdict_label(payload_verdict verdict)
{
    switch (verdict) {
    case VERIFY_GOOD: return "blk good verify";
    case VERIFY_BAD: return "blk bad  verify";
    default: return "blk none verify";
    }
}

} // namespace

void print_count(const char *label, uint32_t value)
{
    say("%-16s:%u\n", label, value);
}

void show_rom(const rom_header *rom)
{
    print_hex("rom magic", rom->magic.get());
    print_dec("rom hsize", rom->hsize.get());
    print_hex("rom hcrc", rom->hcrc.get());
    print_hex("rom format", rom->format.get());
    print_hex("rom flags", rom->flags.get());
    print_count("rom lenght", rom->length.get());
    print_hex("rom verify", rom->verify.get());
    print_dec("rom blocks", rom->blocks.get());
    print_dec("rom dev id", rom->dev_id.get());
    print_text("rom dev name", rom->dev_name, sizeof rom->dev_name);
    print_text("rom oem name", rom->oem_name, sizeof rom->oem_name);
    print_text("rom version", rom->version, sizeof rom->version);
}

// The block header as the installer shows it: hsize in hex, flags in decimal.
void show_block(const blk_header *h, bool hcrc_good, payload_verdict verdict)
{
    print_hex("blk magic", h->magic.get());
    print_hex("blk hsize", h->hsize.get());
    // The result of the check shows in the label alone; the value printed is the CRC stored in the
    // header.
    print_hex(hcrc_good ? "blk good hcrc" : "blk bad  hcrc", h->hcrc.get());
    print_dec("blk flags", h->flags.get());
    print_count("blk lenght", h->length.get());
    print_count("blk total", h->total.get());
    print_hex(verdict_label(verdict), h->verify.get());
    print_dec("blk type", h->type.get());
    print_dec("blk id", h->id.get());
    print_text("blk name", h->name, sizeof h->name);
    print_text("blk version", h->version, sizeof h->version);
    say("%-16s:%s\n", "blk cypher", blk_cypher_word(h->cypher.get()));
    say("%-16s:%s\n", "blk data", blk_data_word(h->data.get()));
}
