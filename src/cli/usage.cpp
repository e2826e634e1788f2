#include <cstdlib>

#include "base/say.h"
#include "cli/build_stamp.h" // made by CMake: the release's date, not the build's
#include "cli/command_line.h"

#define VERSION_LINES                                                                              \
    "brantle 2.0.2.0 [none]\n"                                                                     \
    "[" BRANTLE_BUILD_STAMP "]\n"

static const char usage_text[] =
    VERSION_LINES
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "-e    --execute         execute action on the rom or block\n"
    "-i    --all-info        show all info of the rom or block\n"
    "-I    --info            show info of the rom or block\n"
    "-f    --flags           flags for rom or block,for example :[force|tool|checksum|crc]\n"
    "-t    --type            type for rom or block,for example :[none|bin|tool|file|nand-raw|nand-oob|nor]\n"
    "-p    --cypher-type     cypher type    for rom or block,for example :[none|cypher1|cypher2]\n"
    "-d    --data-type       source data type for rom or block,for example :[raw|file]\n"
    "-o    --option          option block to take action\n"
    "-a    --align           align option,[block-align|page-align|pad=0x??],pad data default as 0xFF\n"
    "-y    --retry           flash  write retry,default as 3\n"
    "-v    --verify          verify write retry,default as yes\n"
    "-V    --verbose         verbosely list files processed\n"
    "-s    --skipbad         skip that block can NOT found in rom\n"
    "-r    --reboot          do reboot after processed,and handle watchdog while processing\n"
    "-h    --background      run in background\n"
    "-k    --kill            kill all process\n"
    "-q    --standalone      installing rom as standalone,handle 'kill','reboot',etc\n"
    // The options that the rows above leave out.
    "-x    --extract         extract every block into a file of its own in the current directory\n"
    "-g    --header          with -x, write whole blocks, header included\n"
    "-m    --simulate        with -e, write into simulation files in the current directory\n"
    "-z    --discard         with -e, decode and count, erase and write nothing\n"
    "-b    --bin             kept for compatibility, no effect\n"
    "      --readback        with -e, read every partition back and compare\n"
    "      --unpacker        display this help and exit\n"
    "      --strict          with -i or -x, check every payload and exit 1 when a check fails\n"
    "      --signature FILE  with -e, the image's signature file (default: IMAGE.sig)\n"
    "      --progress        with -e, show the share of the install done on standard error\n";

static const char version_text[] =
    VERSION_LINES
    "Firmware image tool for MTD and eMMC devices; by the brantle developers.\n";

void print_usage()
{
    // The text is passed as an argument, not as the format, so a percent sign in it would print as
    // it stands. The extra newline leaves an empty line after the last option.
    say("%s\n", usage_text);
}

void print_version()
{
    say("%s", version_text);
}

void show_usage()
{
    print_usage();
    exit(0);
}

void show_version()
{
    print_version();
    exit(0);
}
