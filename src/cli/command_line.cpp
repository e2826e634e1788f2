#include "cli/command_line.h"

#include <cstdlib>
#include <getopt.h>
#include <sys/stat.h>

#include "base/say.h"
#include "cli/option_words.h"

namespace {

enum { OPT_HELP = 256, OPT_VERSION, OPT_UNPACKER, OPT_READBACK, OPT_STRICT, OPT_SIGNATURE, OPT_PROGRESS };

// The leading "-" hands every argument that is not an option back as code 1,
// to be refused: options and other arguments mix whatever POSIXLY_CORRECT says.
const char SHORT_OPTIONS[] = "-e:i:I:x:f:t:p:d:o:a:y:v:Vsrhkbmzqg";
constexpr int NOT_AN_OPTION = 1;

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"execute", required_argument, nullptr, 'e'},
    {"all-info", required_argument, nullptr, 'i'},
    {"info", required_argument, nullptr, 'I'},
    {"extract", required_argument, nullptr, 'x'},
    {"flags", required_argument, nullptr, 'f'},
    {"type", required_argument, nullptr, 't'},
    {"cypher-type", required_argument, nullptr, 'p'},
    {"data-type", required_argument, nullptr, 'd'},
    {"option", required_argument, nullptr, 'o'},
    {"align", required_argument, nullptr, 'a'},
    {"retry", required_argument, nullptr, 'y'},
    {"verify", required_argument, nullptr, 'v'},
    {"verbose", no_argument, nullptr, 'V'},
    {"skipbad", no_argument, nullptr, 's'},
    {"reboot", no_argument, nullptr, 'r'},
    {"background", no_argument, nullptr, 'h'},
    {"kill", no_argument, nullptr, 'k'},
    {"bin", no_argument, nullptr, 'b'},
    {"simulate", no_argument, nullptr, 'm'},
    {"discard", no_argument, nullptr, 'z'},
    {"standalone", no_argument, nullptr, 'q'},
    {"header", no_argument, nullptr, 'g'},
    {"unpacker", no_argument, nullptr, OPT_UNPACKER},
    {"readback", no_argument, nullptr, OPT_READBACK},
    {"strict", no_argument, nullptr, OPT_STRICT},
    {"signature", required_argument, nullptr, OPT_SIGNATURE},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {nullptr, 0, nullptr, 0},
};

// Options that only switch one member on.
struct switch_row {
    int code;
    int32_t tool_options::*member;
};

const switch_row SWITCHES[] = {
    {'v', &tool_options::verify},   {'V', &tool_options::verbose},
    {'s', &tool_options::skipbad},  {'r', &tool_options::reboot},
    {'h', &tool_options::background}, {'k', &tool_options::kill},
    {'b', &tool_options::bin},      {'m', &tool_options::simulate},
    {'z', &tool_options::discard},  {'g', &tool_options::header},
    {OPT_READBACK, &tool_options::readback}, {OPT_STRICT, &tool_options::strict},
    {OPT_PROGRESS, &tool_options::progress},
};

// The options that name the image and choose the command.
struct command_row {
    int code;
    int32_t cmd;
    int32_t all_info; // -1: left as it is
};

const command_row COMMANDS[] = {
    {'I', 0, 0},
    {'i', 0, 1},
    {'e', 1, -1},
    {'x', 2, -1},
};

// The -f and -a lists are read once all options are known; the last counts.
// So is an argument that no option takes: the first is refused.
struct pending_lists {
    const char *flags = nullptr;
    const char *align = nullptr;
    const char *operand = nullptr;
};

bool set_switch(int code, tool_options *o)
{
    for (const switch_row &row : SWITCHES)
        if (row.code == code) {
            o->*row.member = 1;
            return true;
        }
    return false;
}

// "brantle -i -f crc my.rom" hands "-f" to -i as its image: an image
// argument that reads as an option and names no file is that mistake.
bool option_word_as_image(int code, const char *path)
{
    struct stat st;
    if (path[0] != '-' || path[1] == '\0' || lstat(path, &st) == 0)
        return false;
    say("'%s' is an option, not an image: write the image right after -%c, as in brantle -%c IMAGE [OPTIONS]\n",
        path, code, code);
    return true;
}

const command_row *command_of(int code)
{
    for (const command_row &row : COMMANDS)
        if (row.code == code)
            return &row;
    return nullptr;
}

void set_command(const command_row &row, const char *path, tool_options *o)
{
    o->cmd = row.cmd;
    if (row.all_info >= 0)
        o->all_info = row.all_info;
    o->rom_path = path;
}

int apply_option(int code, const char *arg, tool_options *o, pending_lists *lists)
{
    if (set_switch(code, o))
        return PARSE_OK;
    if (const command_row *row = command_of(code)) {
        if (option_word_as_image(code, arg))
            return PARSE_REFUSED;
        set_command(*row, arg, o);
        return PARSE_OK;
    }
    switch (code) {
    case NOT_AN_OPTION:
        if (!lists->operand)
            lists->operand = arg;
        return PARSE_OK;
    case OPT_HELP:
    case OPT_UNPACKER: return PARSE_HELP;
    case OPT_VERSION: return PARSE_VERSION;
    case 't': return parse_type_word(arg, &o->type);
    case 'p': return parse_cypher_word(arg, &o->cypher_type);
    case 'd': return parse_data_word(arg, &o->data_type);
    case 'o': return parse_id_list(arg, o);
    case 'f': lists->flags = arg; return PARSE_OK;
    case OPT_SIGNATURE: o->signature = arg; return PARSE_OK;
    case 'a': lists->align = arg; return PARSE_OK;
    case 'y':
        if (!read_decimal(arg, &o->retry))
            o->retry = 0;
        return PARSE_OK;
    case 'q':
        o->kill = 1;
        o->reboot = 1;
        return PARSE_OK;
    default: return PARSE_REFUSED; // getopt_long has said what it did not like
    }
}

int finish_command_line(tool_options *o, const pending_lists *lists)
{
    if (lists->operand) {
        say("unexpected argument '%s': brantle takes one image, named by -e, -i, -I or -x\n", lists->operand);
        return PARSE_REFUSED;
    }
    if (lists->flags && parse_flags_list(lists->flags, &o->flags) < 0)
        return PARSE_REFUSED;
    if (lists->align && parse_align_list(lists->align, &o->block_align, &o->pad) < 0)
        return PARSE_REFUSED;
    if (!o->rom_path || !*o->rom_path) {
        say("no rom block file setting!\n");
        return PARSE_REFUSED;
    }
    return PARSE_OK;
}

} // namespace

const option *brantle_long_options()
{
    return LONG_OPTIONS;
}

int parse_command_line(int argc, char **argv, tool_options *o)
{
    reset_tool_options(o);
    pending_lists lists;
    optind = 0; // a full restart of getopt_long, so that a parse can run again
    int code;
    while ((code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        int rc = apply_option(code, optarg, o, &lists);
        if (rc != PARSE_OK)
            return rc;
    }
    if (optind < argc && !lists.operand) // what follows "--"
        lists.operand = argv[optind];
    return finish_command_line(o, &lists);
}

int read_command_line(int argc, char **argv)
{
    switch (parse_command_line(argc, argv, &g_options)) {
    case PARSE_OK: return 0;
    // show_usage and show_version do not return, so no case runs on into the next.
    case PARSE_HELP: show_usage();
    case PARSE_VERSION: show_version();
    default:
        print_usage();
        exit(EXIT_REFUSED);
    }
}
