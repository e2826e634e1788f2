// The option parser on arbitrary argument vectors: the input's NUL bytes
// separate the arguments after "brantle". parse_command_line is the parser
// below read_command_line's exit, so every refusal returns here.
#include <getopt.h>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz/support/scratch.h"

namespace {

// Counts the program name too, so at most 63 arguments come from the input.
constexpr size_t MAX_ARGS = 64;

// Each NUL ends an argument, even an empty one: "-i", NUL, NUL, "x" gives "brantle", "-i", "" and
// "x". Bytes after the last NUL form a final argument unless there are none.
std::vector<std::string> split_args(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = {"brantle"};
    std::string arg;
    for (size_t i = 0; i < size && args.size() < MAX_ARGS; i++) {
        if (data[i]) {
            arg += char(data[i]);
            continue;
        }
        args.push_back(arg);
        arg.clear();
    }
    if (!arg.empty() && args.size() < MAX_ARGS)
        args.push_back(arg);
    return args;
}

// Tells whether p lies within one of the argument strings. The end is included because an empty
// argument is a pointer to its closing NUL.
bool points_into(const char *p, const std::vector<std::string> &args)
{
    for (const std::string &a : args)
        if (p >= a.data() && p <= a.data() + a.size())
            return true;
    return false;
}

// Checks what must hold after PARSE_OK: each number in its range, and rom_path a non-empty string
// inside the arguments themselves, not a copy.
void check_options(const tool_options &o, const std::vector<std::string> &args)
{
    if (o.cmd < 0 || o.cmd > 2)
        fuzz_fail("cmd %d", o.cmd);
    if (!o.rom_path || !*o.rom_path || !points_into(o.rom_path, args))
        fuzz_fail("a complete command line without its image argument");
    if (o.option_count < 0 || o.option_count > MAX_OPTION_IDS)
        fuzz_fail("option_count %d", o.option_count);
    if (o.pad < 0 || o.pad > 0xff)
        fuzz_fail("pad %d", o.pad);
    if (o.block_align != 0 && o.block_align != 1)
        fuzz_fail("block_align %d", o.block_align);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    opterr = 0; // getopt_long's own complaints would drown the fuzzer's output
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = split_args(data, size);
    // The pointers lead into args' own strings, which must outlive the parse because check_options
    // compares rom_path with their addresses.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // Ends the vector as main's argv ends; the count passed on leaves it out.
    argv.push_back(nullptr);
    tool_options o;
    int rc = parse_command_line(int(args.size()), argv.data(), &o);
    if (rc == PARSE_OK)
        check_options(o, args);
    else if (rc != PARSE_HELP && rc != PARSE_VERSION && rc != PARSE_REFUSED)
        fuzz_fail("parse_command_line returned %d", rc);
    return 0;
}
