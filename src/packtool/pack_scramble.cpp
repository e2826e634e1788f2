// brantle-pack scramble: a plain ROM image scrambled as a whole for delivery.
// The image is scrambled in a copy that replaces it only when all went well,
// so a failure never leaves a half-scrambled image behind.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "cli/option_words.h"
#include "packtool/pack_args.h"
#include "packtool/pack_commands.h"
#include "codec/cypher.h"
#include "codec/unpacker.h"
#include "image/image_file.h"
#include "image/rom_image.h"
#include "pack/pack.h"

namespace {

// rom_unpack works in pieces of 128 bytes; any multiple of 64 keeps the
// scramblers' key positions in step with it.
constexpr uint32_t SCRAMBLE_CHUNK = 128;

// Values from 256 up cannot collide with 'h' or with the 1 that stands for a positional argument.
enum { OPT_CYPHER = 256, OPT_FORMAT_VERSION };

const option scramble_options[] = {
    {"cypher", required_argument, nullptr, OPT_CYPHER},
    {"format-version", required_argument, nullptr, OPT_FORMAT_VERSION},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct scramble_args {
    positional_args files;
    // Negative until --cypher is given; pack_scramble sets it to -1 before parsing.
    int32_t cypher;
    // 0 until --format-version is given, which works as a mark because the option accepts only 3
    // and 4.
    uint32_t version;
};

// Narrows the cypher words to those that can scramble a whole image. parse_cypher_word may accept
// a word that is refused here, and the caller then reports it with a message of its own.
bool scrambling_type(uint32_t cypher)
{
    return cypher == ROM_BLK_CT_CYPHER3 || cypher == ROM_BLK_CT_CYPHER4 || cypher == ROM_BLK_CT_AES ||
           cypher == ROM_BLK_CT_DES;
}

int take_scramble_option(int val, const char *arg, void *ctx)
{
    scramble_args *a = static_cast<scramble_args *>(ctx);
    switch (val) {
    case 1: return take_positional(&a->files, arg);
    case OPT_CYPHER:
        if (parse_cypher_word(arg, &a->cypher) != 0)
            return -22;
        if (!scrambling_type(uint32_t(a->cypher))) {
            say("an image is scrambled with cypher3, cypher4, AES or DES, not '%s'\n", arg);
            return -22;
        }
        return 0;
    case OPT_FORMAT_VERSION:
        if (parse_number("format-version", arg, &a->version) != 0)
            return -22;
        if (a->version != 3 && a->version != 4) {
            say("--format-version is 3 or 4, not '%s'\n", arg);
            return -22;
        }
        return 0;
    default: return -22;
    }
}

// A scratch file beside the image, removed unless it was put in place.
struct scratch_file {
    char path[PATH_MAX];
    unique_fd fd;
    // Set only after mkstemp succeeded, so the destructor never unlinks a path that was not
    // created here.
    bool created = false;
    bool placed = false;
    // Cleans up on each early return of scramble_image. After the rename, placed must be set,
    // since the scratch name no longer belongs to this object.
    ~scratch_file()
    {
        if (created && !placed)
            ::unlink(path);
    }
};

int open_scratch(const char *rom, scratch_file *s)
{
    // snprintf returns the length the full name needs, so a result equal to the buffer size
    // already means the name was cut. Keeping the image's own path as the prefix puts the scratch
    // file in the same directory, and rename cannot replace a file across file systems.
    if (snprintf(s->path, sizeof s->path, "%s.XXXXXX", rom) >= int(sizeof s->path)) {
        say("failed to create scratch file,path too long,%s\n", rom);
        return -14;
    }
    // mkstemp writes the chosen name over the X's in path, so later steps can use path as it is.
    s->fd.reset(::mkstemp(s->path));
    if (s->fd.get() < 0) {
        say("failed to create scratch file,%m,%s\n", s->path);
        return -14;
    }
    s->created = true;
    return 0;
}

// Copies the image into the scratch file, with the image's mode.
int copy_image(int image, int64_t size, const char *rom, scratch_file *s)
{
    struct stat st;
    // mkstemp creates the file readable and writable by its owner only; without the fchmod the
    // replaced image would lose its permissions. The copy counts only if its length equals the
    // full 64-bit size.
    if (::fstat(image, &st) != 0 || ::fchmod(s->fd.get(), st.st_mode & 07777) != 0 ||
        copy_region(image, 0, uint32_t(size), s->fd.get(), 0) != int64_t(size)) {
        say("failed to copy rom,%m,%s\n", rom);
        return -14;
    }
    return 0;
}

// Works in a fixed order: open the image read-only, copy it, scramble the copy, rename it over the
// image. The original is not written to at any step, and a failure before the rename leaves it
// under its name.
int scramble_image(const char *rom, uint32_t type, uint32_t version)
{
    unique_fd image;
    int64_t size = 0;
    if (open_plain_rom(rom, O_RDONLY, &image, &size) != 0)
        return -14;
    scratch_file scratch;
    if (open_scratch(rom, &scratch) != 0 || copy_image(image.get(), size, rom, &scratch) != 0)
        return -14;
    // rom_pack is given the path rather than the descriptor, so the copy is closed first.
    scratch.fd.reset();
    if (rom_pack(scratch.path, type, version, SCRAMBLE_CHUNK) != 0)
        return -14;
    // rename swaps the name in one step, so anyone opening the image finds either the plain or the
    // scrambled file, not a partial one.
    if (::rename(scratch.path, rom) != 0) {
        say("failed to replace rom,%m,%s\n", rom);
        return -14;
    }
    scratch.placed = true;
    return 0;
}

} // namespace

int pack_scramble(int argc, char **argv)
{
    scramble_args a;
    memset(&a, 0, sizeof a);
    a.files.wanted = 1;
    // The memset left 0 here, which would pass the check for a missing --cypher below.
    a.cypher = -1;
    int r = parse_pack_args(argc, argv, scramble_options, take_scramble_option, &a);
    if (r == ARGS_OK)
        r = require_positional(&a.files, "ROM");
    // Both options are required, and this can only be judged once the whole command line was read.
    if (r == ARGS_OK && (a.cypher < 0 || a.version == 0)) {
        say("scramble needs --cypher and --format-version\n");
        r = ARGS_REFUSED;
    }
    if (r != ARGS_OK)
        return args_status(r);
    const char *rom = a.files.values[0];
    if (scramble_image(rom, uint32_t(a.cypher), a.version) != 0) {
        say("failed to scramble rom,%s\n", rom);
        return PACK_EXIT_FAILED;
    }
    return 0;
}
