#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// What one run of the parser left behind. After parse, o.rom_path is either null or the literal
// "set", and path holds the real text, or stays empty when no image was named.
struct parsed {
    int result;
    tool_options o;
    std::string out;
    std::string path; // what rom_path pointed at
};

parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "brantle");
    // These pointers lead into the strings of args, so args must not grow or change from here
    // until rom_path has been copied.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // argv[argc] is null by the C convention. args.size() below does not count it.
    argv.push_back(nullptr);
    parsed p;
    // Both captures must be ended before the next parse, as gtest allows only one at a time for
    // each stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr(); // getopt_long's own complaints
    p.result = parse_command_line(int(args.size()), argv.data(), &p.o);
    p.out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // rom_path points into args, which ends here: keep only whether it was set.
    if (p.o.rom_path) {
        // Copied first, while args is still alive; then the pointer is swapped for a literal,
        // which outlives the call.
        p.path = p.o.rom_path;
        p.o.rom_path = "set";
    }
    return p;
}

// Builds option lists far longer than normal use would, to show that their length is not limited.
std::string repeated(const std::string &word, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += word;
    return s;
}

// One row of the accepted table. expect is a plain function pointer, so its lambdas cannot capture
// anything and see only the options.
struct accept_case {
    std::vector<std::string> args;
    void (*expect)(const tool_options &o);
};

} // namespace

TEST(CommandLine, Defaults)
{
    // The image has to be named even here, since a command line without one is refused.
    parsed p = parse({"-I", "rom"});
    ASSERT_EQ(p.result, PARSE_OK);
    // The expected values come from reset_tool_options, and the whole struct is compared, so a
    // field added later is covered too. The single checks after it pin the defaults that the usage
    // text promises.
    tool_options d;
    reset_tool_options(&d);
    d.rom_path = "set";
    EXPECT_EQ(memcmp(&p.o, &d, sizeof d), 0);
    EXPECT_EQ(d.pad, 0xff);
    EXPECT_EQ(d.retry, 3);
    EXPECT_EQ(d.verify, 1);
    // The last entry stands for the unused ids, which start out as -1.
    EXPECT_EQ(d.option_ids[31], -1);
    EXPECT_EQ(p.out, "");
}

TEST(CommandLine, Accepted)
{
    const accept_case cases[] = {
        {{"-I", "r"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 0); EXPECT_EQ(o.all_info, 0); }},
        {{"-i", "r"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 0); EXPECT_EQ(o.all_info, 1); }},
        {{"--all-info", "r"}, [](const tool_options &o) { EXPECT_EQ(o.all_info, 1); }},
        {{"-i", "a", "-I", "b"}, [](const tool_options &o) { EXPECT_EQ(o.all_info, 0); }},
        {{"--execute", "r"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 1); }},
        {{"-x", "r"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 2); EXPECT_EQ(o.header, 0); }},
        {{"-i", "a", "-x", "b"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 2); EXPECT_EQ(o.all_info, 1); }},
        {{"--extract=r", "--header"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 2); EXPECT_EQ(o.header, 1); }},
        {{"-V", "-I", "r", "-s"}, [](const tool_options &o) { EXPECT_EQ(o.verbose + o.skipbad, 2); }},
        {{"-I", "-"}, [](const tool_options &o) { EXPECT_EQ(o.cmd, 0); }}, // "-" alone is no option
        {{"-I", "r", "-t", "nor"}, [](const tool_options &o) { EXPECT_EQ(o.type, 6); }},
        {{"-I", "r", "-t", "emmc"}, [](const tool_options &o) { EXPECT_EQ(o.type, 9); }},
        {{"-I", "r", "-t", "SCRIPT"}, [](const tool_options &o) { EXPECT_EQ(o.type, 7); }},
        {{"-I", "r", "--type", "Exe"}, [](const tool_options &o) { EXPECT_EQ(o.type, 8); }},
        {{"-I", "r", "-p", "C1"}, [](const tool_options &o) { EXPECT_EQ(o.cypher_type, 1); }},
        {{"-I", "r", "-p", "7ZIP"}, [](const tool_options &o) { EXPECT_EQ(o.cypher_type, 1); }},
        {{"-I", "r", "-p", "gzip"}, [](const tool_options &o) { EXPECT_EQ(o.cypher_type, 2); }},
        {{"-I", "r", "-p", "Cypher4"}, [](const tool_options &o) { EXPECT_EQ(o.cypher_type, 4); }},
        {{"-I", "r", "-p", "aes"}, [](const tool_options &o) { EXPECT_EQ(o.cypher_type, 128); }},
        {{"-I", "r", "--cypher-type", "DES"}, [](const tool_options &o) { EXPECT_EQ(o.cypher_type, 129); }},
        {{"-I", "r", "-d", "file"}, [](const tool_options &o) { EXPECT_EQ(o.data_type, 2); }},
        {{"-I", "r", "-f", "crc,checksum"}, [](const tool_options &o) { EXPECT_EQ(o.flags, 0x200); }},
        {{"-I", "r", "-f", "checksum,crc"}, [](const tool_options &o) { EXPECT_EQ(o.flags, 0x100); }},
        {{"-I", "r", "-f", "force,tool,crc"}, [](const tool_options &o) { EXPECT_EQ(o.flags, 0x103); }},
        {{"-I", "r", "-f", "force", "--flags", "tool"}, [](const tool_options &o) { EXPECT_EQ(o.flags, 2); }},
        {{"-I", "r", "-f", ""}, [](const tool_options &o) { EXPECT_EQ(o.flags, 0); }},
        {{"-I", "r", "-a", "block-align,pad=0x00"},
         [](const tool_options &o) { EXPECT_EQ(o.block_align, 1); EXPECT_EQ(o.pad, 0); }},
        {{"-I", "r", "-a", "pad=0x123"}, [](const tool_options &o) { EXPECT_EQ(o.pad, 0x12); }},
        {{"-I", "r", "-a", "pad=0xA"}, [](const tool_options &o) { EXPECT_EQ(o.pad, 10); }},
        {{"-I", "r", "-a", "block-align,page-align"}, [](const tool_options &o) { EXPECT_EQ(o.block_align, 0); }},
        {{"-I", "r", "-a", "block-align", "-a", "pad=0x3c"},
         [](const tool_options &o) { EXPECT_EQ(o.block_align, 0); EXPECT_EQ(o.pad, 0x3c); }},
        {{"-I", "r", "-o", "1, 2,-3"}, [](const tool_options &o) {
             EXPECT_EQ(o.option_count, 3);
             EXPECT_EQ(o.option_ids[1], 2);
             EXPECT_EQ(o.option_ids[2], -3);
             EXPECT_EQ(o.option_ids[3], -1);
         }},
        {{"-I", "r", "-o", "1,2,3", "-o", "5"}, [](const tool_options &o) {
             EXPECT_EQ(o.option_count, 1);
             EXPECT_EQ(o.option_ids[0], 5);
             EXPECT_EQ(o.option_ids[1], 2); // entries are not reset
         }},
        {{"-I", "r", "-o", ""}, [](const tool_options &o) { EXPECT_EQ(o.option_count, 0); }},
        {{"-I", "r", "-o", "4,"}, [](const tool_options &o) { EXPECT_EQ(o.option_count, 1); }},
        {{"-I", "r", "-o", "2147483647,-2147483648"}, [](const tool_options &o) {
             EXPECT_EQ(o.option_ids[0], INT32_MAX);
             EXPECT_EQ(o.option_ids[1], INT32_MIN);
         }},
        // Lists of known words are taken at any length.
        {{"-I", "r", "-f", repeated("force,", 60) + "checksum"}, [](const tool_options &o) { EXPECT_EQ(o.flags, 0x201); }},
        {{"-I", "r", "-a", repeated("page-align,", 30) + "block-align,pad=0x5a"},
         [](const tool_options &o) { EXPECT_EQ(o.block_align, 1); EXPECT_EQ(o.pad, 0x5a); }},
        {{"-I", "r", "-y", "abc"}, [](const tool_options &o) { EXPECT_EQ(o.retry, 0); }},
        {{"-I", "r", "--retry", "7x"}, [](const tool_options &o) { EXPECT_EQ(o.retry, 7); }},
        {{"-I", "r", "-v", "no"}, [](const tool_options &o) { EXPECT_EQ(o.verify, 1); }},
        {{"-I", "r", "-q"}, [](const tool_options &o) {
             EXPECT_EQ(o.kill, 1);
             EXPECT_EQ(o.reboot, 1);
             EXPECT_EQ(o.background, 0);
         }},
        {{"-I", "r", "-h"}, [](const tool_options &o) { EXPECT_EQ(o.background, 1); }},
        {{"-e", "r", "--readback"}, [](const tool_options &o) { EXPECT_EQ(o.readback, 1); EXPECT_EQ(o.verify, 1); }},
        {{"-e", "r", "-V"}, [](const tool_options &o) { EXPECT_EQ(o.readback, 0); }},
        {{"-I", "r", "-VsrkbmzgV"}, [](const tool_options &o) {
             EXPECT_EQ(o.verbose + o.skipbad + o.reboot + o.kill + o.bin + o.simulate + o.discard + o.header, 8);
             EXPECT_EQ(o.background, 0);
         }},
        {{"-I", "r", "--verbose", "--skipbad", "--reboot", "--background", "--kill", "--bin",
          "--simulate", "--discard", "--standalone"},
         [](const tool_options &o) {
             EXPECT_EQ(o.verbose + o.skipbad + o.reboot + o.background + o.kill + o.bin + o.simulate + o.discard, 8);
         }},
    };
    for (const accept_case &c : cases) {
        parsed p = parse(c.args);
        std::string where;
        for (const std::string &a : c.args)
            where += a + " ";
        SCOPED_TRACE(where);
        EXPECT_EQ(p.result, PARSE_OK);
        EXPECT_EQ(p.out, "");
        EXPECT_STREQ(p.o.rom_path, "set");
        c.expect(p.o);
    }
}

TEST(CommandLine, TheLastImageOptionNamesTheImage)
{
    parsed p = parse({"-I", "first.rom", "-x", "second.rom"});
    ASSERT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.o.cmd, 2);
    EXPECT_EQ(p.path, "second.rom");
}

// Options mix with the image argument, and anything else is refused by the
// first such argument, whatever POSIXLY_CORRECT says.
TEST(CommandLine, OptionsMixAndOtherArgumentsAreRefusedEvenWithPosixlyCorrect)
{
    const std::string after = ": brantle takes one image, named by -e, -i, -I or -x\n";
    struct {
        std::vector<std::string> args;
        std::string out; // empty: accepted
    } cases[] = {
        {{"-V", "-I", "r", "-s"}, ""},
        {{"stray", "-I", "r", "more", "-V"}, "unexpected argument 'stray'" + after},
        {{"-I", "r", "-V", "--", "-x", "more"}, "unexpected argument '-x'" + after},
        {{"-e", "r", "r"}, "unexpected argument 'r'" + after},
        // An operand goes before the lists and the image test.
        {{"-f", "bogus", "more"}, "unexpected argument 'more'" + after},
    };
    for (bool posix : {false, true})
        for (auto &c : cases) {
            if (posix)
                setenv("POSIXLY_CORRECT", "1", 1);
            parsed p = parse(c.args);
            unsetenv("POSIXLY_CORRECT");
            SCOPED_TRACE(c.args[0] + (posix ? " posix" : ""));
            EXPECT_EQ(p.result, c.out.empty() ? PARSE_OK : PARSE_REFUSED);
            EXPECT_EQ(p.out, c.out);
        }
}

TEST(CommandLine, FortyIdsKeepTheFirst32)
{
    // Builds "1,2,...,40" with no comma at the end, so id n belongs in entry n - 1.
    std::string list;
    for (int i = 1; i <= 40; i++)
        list += std::to_string(i) + (i < 40 ? "," : "");
    // The "x" would be refused if it were read. That the line is accepted shows that entries after
    // the 32nd are dropped unchecked.
    parsed p = parse({"-I", "r", "-o", list + ",x"});
    ASSERT_EQ(p.result, PARSE_OK);
    EXPECT_EQ(p.o.option_count, 32);
    EXPECT_EQ(p.o.option_ids[31], 32);
}

TEST(CommandLine, Refused)
{
    const std::string long_list = std::string(250, 'c') + ",force";
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, "no rom block file setting!\n"},
        {{"-V", "-r"}, "no rom block file setting!\n"},
        {{"-I", ""}, "no rom block file setting!\n"},
        {{"-h"}, "no rom block file setting!\n"}, // -h is the background switch
        {{"-I", "r", "-t", "nor-raw"}, "unknown type,'nor-raw'\n"},
        {{"-I", "r", "-t", "Bin"}, "unknown type,'Bin'\n"},
        {{"-I", "r", "-p", "cypher5"}, "unknown cypher type,'cypher5'\n"},
        {{"-I", "r", "-d", "File"}, "unknown data type,'File'\n"},
        {{"-I", "r", "-f", "force,bogus"}, "unknown flags,'force,bogus'\n"},
        {{"-I", "r", "-f", long_list}, "unknown flags,'" + long_list + "'\n"},
        {{"-I", "r", "-a", "pad=ff"}, "unknown align options,'pad=ff'\n"},
        {{"-I", "r", "-a", "block-align,pad=0x"}, "unknown align options,'block-align,pad=0x'\n"},
        {{"-I", "r", "-a", "pad=0xg1"}, "unknown align options,'pad=0xg1'\n"},
        {{"-I", "r", "-a", "Block-align"}, "unknown align options,'Block-align'\n"},
        // The lists are read after every option, flags first, then the path test.
        {{"-f", "bad", "-a", "bad"}, "unknown flags,'bad'\n"},
        {{"-a", "bad"}, "unknown align options,'bad'\n"},
        {{"-I", "r", "-o", "1,2,x"}, "invalid option ids,'1,2,x'\n"},
        {{"-I", "r", "-o", "1,,2"}, "invalid option ids,'1,,2'\n"},
        {{"-I", "r", "-o", "99999999999"}, "invalid option ids,'99999999999'\n"},
        {{"-I", "r", "-o", "1,2147483648"}, "invalid option ids,'1,2147483648'\n"},
        {{"-I", "r", "-o", "-2147483649"}, "invalid option ids,'-2147483649'\n"},
        // getopt_long's refusals print nothing on stdout.
        {{"-I", "r", "--bogus"}, ""},
        {{"-e", "r", "--readback=yes"}, ""},
        {{"-I", "r", "-Z"}, ""},
        {{"-I"}, ""},
        {{"-I", "r", "-t"}, ""},
        {{"-I", "r", "-t", "bogus", "--help"}, "unknown type,'bogus'\n"},
        // An image argument that is an option word naming no file.
        {{"-i", "-f", "crc", "my.rom"},
         "'-f' is an option, not an image: write the image right after -i, as in brantle -i IMAGE [OPTIONS]\n"},
        {{"--execute", "--simulate", "my.rom"},
         "'--simulate' is an option, not an image: write the image right after -e, as in brantle -e IMAGE [OPTIONS]\n"},
        {{"-I", "r", "-x", "-g"},
         "'-g' is an option, not an image: write the image right after -x, as in brantle -x IMAGE [OPTIONS]\n"},
        {{"-I-V"}, "'-V' is an option, not an image: write the image right after -I, as in brantle -I IMAGE [OPTIONS]\n"},
    };
    for (auto &c : cases) {
        parsed p = parse(c.args);
        std::string where;
        for (const std::string &a : c.args)
            where += a + " ";
        EXPECT_EQ(p.result, PARSE_REFUSED) << where;
        EXPECT_EQ(p.out, c.out) << where;
    }
}

TEST(CommandLine, HelpVersionAndUnpackerEndThePass)
{
    // The first of these options to be reached decides the result, and nothing after it is read:
    // --version before --help gives the version, and "-t bogus" after --help is not refused. None
    // of them needs an image.
    struct {
        std::vector<std::string> args;
        int result;
    } cases[] = {
        {{"--help"}, PARSE_HELP},
        {{"--unpacker"}, PARSE_HELP},
        {{"--version"}, PARSE_VERSION},
        {{"-I", "r", "--version", "--help"}, PARSE_VERSION},
        {{"--help", "-t", "bogus"}, PARSE_HELP},
        {{"-f", "bogus", "--help"}, PARSE_HELP}, // the lists are read only after the options
    };
    for (auto &c : cases) {
        parsed p = parse(c.args);
        EXPECT_EQ(p.result, c.result) << c.args[0];
        // The parser prints nothing itself in these cases and only reports which text is wanted.
        EXPECT_EQ(p.out, "");
    }
}

TEST(CommandLine, RunsAgainFromScratch)
{
    // Sets a command, a switch, a flag and an id list, so that a value carried over would show in
    // the second parse.
    parsed first = parse({"-x", "r", "-V", "-f", "crc", "-o", "3"});
    ASSERT_EQ(first.result, PARSE_OK);
    // getopt_long keeps its position in global variables. Without a rewind, this shorter line
    // would be read from where the first one ended.
    parsed second = parse({"-I", "r"});
    ASSERT_EQ(second.result, PARSE_OK);
    EXPECT_EQ(second.o.cmd, 0);
    EXPECT_EQ(second.o.verbose, 0);
    EXPECT_EQ(second.o.flags, 0);
    EXPECT_EQ(second.o.option_count, 0);
}
