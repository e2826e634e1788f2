#pragma once
// The command line of brantle: parsed into g_options, with usage and version.
#include <getopt.h>

#include "base/options.h"

// Exit statuses.
enum {
    EXIT_COMMAND_FAILED = 1, // the listing, extraction or execution failed
    EXIT_UNPACK_FAILED = 2,  // the image could not be unscrambled
    EXIT_REFUSED = 64,       // the command line was refused
};

// What a parse found.
enum {
    PARSE_OK = 0,        // a complete command line
    PARSE_HELP = 1,      // --help or --unpacker: the usage text
    PARSE_VERSION = 2,   // --version
    PARSE_REFUSED = -22, // refused; the reason was printed where there is one
};

// Every long option brantle takes, ended by a row of zeros; a short option
// is the row's val when that is a letter.
const option *brantle_long_options();

// Resets o and fills it from the arguments; may be run again (it restarts
// getopt_long). Returns a PARSE_ code.
int parse_command_line(int argc, char **argv, tool_options *o);

// Fills g_options and returns 0 for a complete command line; otherwise shows
// the usage or version text and ends the process (status 0, or 64 when the
// command line was refused).
int read_command_line(int argc, char **argv);

void print_usage();
void print_version();
[[noreturn]] void show_usage();
[[noreturn]] void show_version();
