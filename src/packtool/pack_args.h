#pragma once
// Command-line helpers of brantle-pack. Every refusal prints one line and
// returns -22.
#include <cstddef>
#include <cstdint>
#include <getopt.h>

// Exit statuses of brantle-pack.
enum {
    PACK_EXIT_FAILED = 1,  // the operation failed; the library said why
    PACK_EXIT_REFUSED = 64, // the command line was refused (EX_USAGE, as brantle)
};

// The usage text of every command.
void print_pack_usage();

// Decimal or 0x hexadecimal, the whole text, 32 bits.
int parse_number(const char *option, const char *text, uint32_t *value);

// A text for a header field of width bytes (a text of exactly width
// characters fills the field without a NUL).
int parse_text(const char *option, const char *text, char *field, size_t width);

// What reading a command's arguments found.
enum {
    ARGS_OK = 0,
    ARGS_HELP = 1,       // the usage text was shown
    ARGS_REFUSED = -22,  // refused; the reason was printed
};

// The exit status for a result other than ARGS_OK.
inline int args_status(int r)
{
    return r == ARGS_HELP ? 0 : PACK_EXIT_REFUSED;
}

// Called for each option met (by its val) and for each other argument (val 1).
typedef int (*pack_take)(int val, const char *arg, void *ctx);

// Runs getopt_long over the arguments of one command (argv[0] is the
// command's name). An option of val 'h' shows the usage text. An ARGS_ code.
int parse_pack_args(int argc, char **argv, const option *options, pack_take take, void *ctx);

// Keeps up to count non-option arguments in order; refuses a further one.
struct positional_args {
    const char *values[2];
    int count;
    int wanted;
};
int take_positional(positional_args *p, const char *arg);
// Refuses the command line when fewer than wanted were given; names them.
int require_positional(const positional_args *p, const char *names);
