// brantle-pack add and block: one block built from a source file, appended
// to a ROM image or written as a block file of its own.
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "cli/option_words.h"
#include "packtool/pack_args.h"
#include "packtool/pack_commands.h"
#include "codec/write_full.h"
#include "image/rom_image.h"
#include "pack/pack.h"

namespace {

// Values start at 256, above any character code, so they cannot collide with the 1, 'h', '?' and
// ':' that parse_pack_args gives a meaning of its own.
enum {
    OPT_TYPE = 256,
    OPT_ID,
    OPT_NAME,
    OPT_VERSION,
    OPT_CYPHER,
    OPT_CHECK,
    OPT_OFFSET,
    OPT_FLAGS,
    OPT_DATA,
    OPT_OUTPUT,
};

// Shared by add and block. --output is therefore accepted while parsing for both, and pack_add
// refuses it afterwards.
const option block_options[] = {
    {"type", required_argument, nullptr, OPT_TYPE},
    {"id", required_argument, nullptr, OPT_ID},
    {"name", required_argument, nullptr, OPT_NAME},
    {"version", required_argument, nullptr, OPT_VERSION},
    {"cypher", required_argument, nullptr, OPT_CYPHER},
    {"check", required_argument, nullptr, OPT_CHECK},
    {"offset", required_argument, nullptr, OPT_OFFSET},
    {"flags", required_argument, nullptr, OPT_FLAGS},
    {"data", required_argument, nullptr, OPT_DATA},
    {"output", required_argument, nullptr, OPT_OUTPUT},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Everything gathered from one command line. The have_ flags exist because a zero in desc is
// ambiguous: --id 0 stores the same value as no --id at all. The strings in files and output point
// into argv and are not copied.
struct block_args {
    positional_args files;
    block_desc desc;
    uint32_t offset;
    int32_t check;      // bits 15..8 from --check, -1 when not given
    bool have_type;
    bool have_id;
    const char *output;
};

int parse_check_word(const char *word, int32_t *check)
{
    if (strcmp(word, "crc") == 0)
        *check = BLK_CHECK_CRC;
    else if (strcmp(word, "checksum") == 0)
        *check = BLK_CHECK_CHECKSUM;
    else {
        say("unknown check,'%s', use crc or checksum\n", word);
        return -22;
    }
    return 0;
}

// Bridges the word parsers, which deliver an int32_t, to the unsigned fields of block_desc. The
// field is assigned after a successful parse, so a refused word leaves it as it was.
int take_word(int (*parse)(const char *, int32_t *), const char *arg, uint32_t *field)
{
    int32_t value;
    if (parse(arg, &value) != 0)
        return -22;
    *field = uint32_t(value);
    return 0;
}

// The pack_take callback for both commands; a nonzero result stops parse_pack_args with
// ARGS_REFUSED. An option given twice overwrites its earlier value, while extra positional
// arguments are refused by take_positional.
int take_block_option(int val, const char *arg, void *ctx)
{
    block_args *a = static_cast<block_args *>(ctx);
    block_desc *d = &a->desc;
    switch (val) {
    case 1: return take_positional(&a->files, arg);
    case OPT_TYPE: a->have_type = true; return take_word(parse_type_word, arg, &d->type);
    case OPT_ID: a->have_id = true; return parse_number("id", arg, &d->id);
    case OPT_NAME: return parse_text("name", arg, d->name, sizeof d->name);
    case OPT_VERSION: return parse_text("version", arg, d->version, sizeof d->version);
    case OPT_CYPHER: return take_word(parse_cypher_word, arg, &d->cypher);
    case OPT_CHECK: return parse_check_word(arg, &a->check);
    case OPT_OFFSET: return parse_number("offset", arg, &a->offset);
    case OPT_FLAGS: return take_word(parse_flags_list, arg, &d->flags);
    case OPT_DATA: return take_word(parse_data_word, arg, &d->data);
    case OPT_OUTPUT: a->output = arg; return 0;
    default: return -22;
    }
}

// An ARGS_ code; ARGS_OK when the block options are complete.
int read_block_args(int argc, char **argv, int files, const char *names, block_args *a)
{
    // The clearing has to come before wanted and check are set. It also gives the defaults for
    // omitted options: offset 0, empty name and version, zero cypher, data and flags.
    memset(a, 0, sizeof *a);
    a->files.wanted = files;
    a->check = -1;
    int r = parse_pack_args(argc, argv, block_options, take_block_option, a);
    if (r != ARGS_OK)
        return r;
    if (require_positional(&a->files, names) != 0)
        return ARGS_REFUSED;
    if (!a->have_type || !a->have_id) {
        say("%s needs --type and --id\n", argv[0]);
        return ARGS_REFUSED;
    }
    // Merged after all options are read, so --check replaces a check kind from --flags whichever
    // came first on the command line. The old kind is masked out and the new one shifted into bits
    // 15..8: flags 0x1 with a check value of 2 become 0x201.
    if (a->check >= 0)
        a->desc.flags = (a->desc.flags & ~BLK_CHECK_MASK) | uint32_t(a->check) << 8;
    return 0;
}

// Creates or overwrites the file at path with the total bytes of the block. The caller keeps
// ownership of block, whether this succeeds or not.
int write_block_file(const char *path, const uint8_t *block, uint32_t total)
{
    unique_fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0) {
        say("failed to create block file,%m,%s\n", path);
        return -14;
    }
    // A short count is a failure too, not just an error. Unlinking works while the descriptor is
    // still open, and the path was truncated above, so no earlier content is lost by it.
    if (write_full(fd.get(), block, total) != total) {
        say("failed to write block file,%m,%s\n", path);
        ::unlink(path); // no half block left behind
        return -14;
    }
    return 0;
}

} // namespace

int pack_add(int argc, char **argv)
{
    block_args a;
    int r = read_block_args(argc, argv, 2, "ROM and SOURCE", &a);
    if (r != ARGS_OK)
        return args_status(r);
    // Checked before append_block runs, so a misplaced option ends the command with the ROM image
    // unchanged.
    if (a.output) {
        say("--output belongs to the block command\n");
        return PACK_EXIT_REFUSED;
    }
    const char *rom = a.files.values[0], *source = a.files.values[1];
    if (append_block(rom, source, a.offset, &a.desc) != 0) {
        say("failed to add block from %s to %s\n", source, rom);
        return PACK_EXIT_FAILED;
    }
    return 0;
}

int pack_block(int argc, char **argv)
{
    block_args a;
    int r = read_block_args(argc, argv, 1, "SOURCE", &a);
    if (r != ARGS_OK)
        return args_status(r);
    // Refused before the build, as the block would have nowhere to go.
    if (!a.output) {
        say("block needs --output FILE\n");
        return PACK_EXIT_REFUSED;
    }
    uint8_t *block = nullptr;
    uint32_t total = 0;
    if (build_block(a.files.values[0], a.offset, &a.desc, &block, &total) != 0) {
        say("failed to build block from %s\n", a.files.values[0]);
        return PACK_EXIT_FAILED;
    }
    // The result is kept so that the block is freed on both outcomes before the exit status is
    // chosen.
    int written = write_block_file(a.output, block, total);
    free_block(block);
    return written == 0 ? 0 : PACK_EXIT_FAILED;
}
