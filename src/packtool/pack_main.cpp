// brantle-pack: builds block files and ROM images on a workstation, over the
// packing side of the image library.
#include <cstdio>
#include <cstring>

#include "base/say.h"
#include "packtool/pack_args.h"
#include "packtool/pack_commands.h"
#include "pack/pack.h"

namespace {

// Ties a command word to its handler. run receives the word itself as argv[0], and its result
// becomes the exit status of the program.
struct pack_command {
    const char *name;
    int (*run)(int argc, char **argv);
};

// Searched from the front for an exact match, so abbreviated command names are not recognised. A
// new command needs an entry here and its own lines in usage_text, which is not derived from this
// table.
const pack_command commands[] = {
    {"create", pack_create},     {"add", pack_add},     {"block", pack_block},
    {"scramble", pack_scramble}, {"unrle", pack_unrle},   {"keygen", pack_keygen},
    {"sign", pack_sign},         {"verify", pack_verify},
};

// One literal covering all commands, kept in step by hand with the option tables and limits
// elsewhere: 16 and 24 are the widths of name and version in block_desc, and the 16 values of
// --cid match ROM_CID_COUNT.
const char usage_text[] =
    "usage: brantle-pack COMMAND ARGUMENTS\n"
    "\n"
    "  create ROM [--dev-id N] [--dev-name S] [--oem-name S] [--version S]\n"
    "             [--hw-id N] [--sw-id N] [--cid B,B,...] [--flags N]\n"
    "      write a new ROM image that holds only its header\n"
    "  add ROM SOURCE --type WORD --id N [block options]\n"
    "      build a block from SOURCE and append it to the ROM image\n"
    "  block SOURCE --output FILE --type WORD --id N [block options]\n"
    "      build a block from SOURCE into a block file of its own\n"
    "  scramble ROM --cypher cypher3|cypher4|AES|DES --format-version 3|4\n"
    "      scramble a plain ROM image as a whole, in place\n"
    "  unrle CONTAINER --output FILE\n"
    "      decode a run-length container (an extracted cypher2 payload)\n"
    "  keygen NAME\n"
    "      write a new Ed25519 key pair: NAME.key (secret, mode 0600) and NAME.pub\n"
    "  sign IMAGE --key NAME.key [--output FILE]\n"
    "      write the detached signature of the plain image into IMAGE.sig (or FILE);\n"
    "      a scrambled image is signed as it unscrambles, and left as it is\n"
    "  verify IMAGE --key NAME.pub [--signature FILE]\n"
    "      check IMAGE.sig (or FILE) against the public key: one line, status 0 or 1\n"
    "\n"
    "block options:\n"
    "  --type WORD      none|bin|tool|file|nand-raw|nand-oob|nor|script|exe|emmc\n"
    "  --id N           block id: the target partition of the flash types\n"
    "  --name S         block name, at most 16 characters\n"
    "  --version S      block version, at most 24 characters\n"
    "  --cypher WORD    none|cypher1 (c1, 7zip)|cypher2 (c2, gzip)|cypher3 (c3)|\n"
    "                   cypher4 (c4)|AES|DES; AES and DES are stored as none\n"
    "  --check WORD     crc|checksum: payload check kept in the header\n"
    "  --offset N       build from this offset of SOURCE on\n"
    "  --flags LIST     force,tool; crc and checksum as --check\n"
    "  --data WORD      raw|file\n"
    "\n"
    "Texts: --dev-name and --oem-name at most 16 characters, --version 24.\n"
    "Numbers are decimal or 0x hexadecimal; --cid takes up to 16 byte values.\n"
    "  --help           show this text    --version   show the version\n"
    "Exit status: 0 done, 1 the operation failed, 64 the command line was refused.\n";

void print_version()
{
    printf("brantle-pack 2.0.2.0\n");
    printf("image library %s, built %s\n", pack_library_version(), pack_library_date());
    fflush(stdout);
}

} // namespace

// Reached from two places: brantle_pack_main for a leading --help or help, and parse_pack_args for
// --help after a command name. It returns normally, and both paths end in status 0. fputs is used
// because the text is data, not a format string.
void print_pack_usage()
{
    fputs(usage_text, stdout);
    fflush(stdout);
}

int brantle_pack_main(int argc, char **argv)
{
    // Also guards the read of argv[1] below.
    if (argc < 2) {
        say("missing command; see brantle-pack --help\n");
        return PACK_EXIT_REFUSED;
    }
    const char *name = argv[1];
    // These words count as global only in first position. In "create ROM --version S" the first
    // argument is create, so --version reaches that command's own parser and means the image
    // version.
    if (strcmp(name, "--help") == 0 || strcmp(name, "help") == 0) {
        print_pack_usage();
        return 0;
    }
    if (strcmp(name, "--version") == 0) {
        print_version();
        return 0;
    }
    // Dropping the program name makes the command word argv[0], which getopt skips and some
    // refusals print. For "brantle-pack sign a.img --key k.key", argc 5 becomes 4 and argv[0] is
    // "sign".
    for (const pack_command &c : commands)
        if (strcmp(c.name, name) == 0)
            return c.run(argc - 1, argv + 1);
    say("unknown command '%s'; see brantle-pack --help\n", name);
    return PACK_EXIT_REFUSED;
}
