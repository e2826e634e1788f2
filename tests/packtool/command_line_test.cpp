/*
 * Runs brantle-pack end to end in a scratch folder and compares its exit status, its printed text
 * and the files it leaves. Status 64 answers a command line that is refused, 1 an operation that
 * fails after its arguments were accepted, and 0 success. The refusals are rows of a table that
 * one parameterised test runs through; the other tests cover the help and version texts, option
 * values on their way into the headers, failed operations and file names after a double dash.
 * Values written by brantle-pack are also read back through brantle, so the two programs must
 * agree on the format.
 */
#include <fstream>

#include "image/rom_image.h"
#include "packtool_fixture.h"

namespace {

// One row of the refusal table. The expected line is kept without its newline, which the test
// adds.
struct refusal {
    // Also becomes the end of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *what;
    std::vector<std::string> args;
    std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// refusal. Without it a failing row would be shown as raw bytes.
void PrintTo(const refusal &c, std::ostream *os) { *os << c.what; }

// PackTool already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PackToolRefusals : public PackTool, public testing::WithParamInterface<refusal> {};

// A refused command line: one clear line, status 64, and no file made.
TEST_P(PackToolRefusals, OneLineAndStatus64)
{
    // Rows that name src or rom find real files, so a missing file cannot be the cause of their
    // refusal.
    write_file(file("src"), "abc");
    ASSERT_EQ(pack({"create", "rom"}).status, 0);
    std::string image = read_file(file("rom"));
    run_result r = pack(GetParam().args);
    EXPECT_EQ(r.status, 64);
    // The whole output is compared, so a second line or a usage text after the message fails the
    // row.
    EXPECT_EQ(r.out, GetParam().line + "\n");
    // Rows that could create a file call it "new". A row with another output name would pass here
    // without proving anything.
    EXPECT_FALSE(std::ifstream(file("new")).good());
    EXPECT_EQ(read_file(file("rom")), image);
}

// Each is one character over a limit: 17 against 16 for names, 25 against 24 for versions.
const std::string s17(17, 'n'), s25(25, 'v');

// Numeric rows sit just past an edge too: 0x100000000 is 2^32, one more than 32 bits hold, the
// long cid list has 17 entries for 16 bytes, and 256 is one above a byte. "1,,2" has an empty
// middle entry, which is reported as ''. The function at the end names each test after its row, as
// in Lines/PackToolRefusals.OneLineAndStatus64/no_command.
INSTANTIATE_TEST_SUITE_P(
    Lines, PackToolRefusals,
    testing::Values(
        refusal{"no_command", {}, "missing command; see brantle-pack --help"},
        refusal{"unknown_command", {"make"}, "unknown command 'make'; see brantle-pack --help"},
        refusal{"missing_rom", {"create"}, "missing ROM"},
        refusal{"extra_argument", {"create", "new", "more"}, "unexpected argument 'more'"},
        refusal{"unknown_option", {"create", "new", "--colour"}, "unknown option '--colour'"},
        refusal{"unknown_short_option", {"create", "new", "-x"}, "unknown option '-x'"},
        refusal{"unknown_option_in_a_cluster", {"create", "new", "-xy"}, "unknown option '-x'"},
        refusal{"missing_value", {"create", "new", "--dev-id"}, "option '--dev-id' needs an argument"},
        refusal{"negative_number", {"create", "new", "--dev-id", "-1"}, "invalid number for --dev-id,'-1'"},
        refusal{"number_with_tail", {"create", "new", "--hw-id", "12k"}, "invalid number for --hw-id,'12k'"},
        refusal{"empty_hex", {"create", "new", "--sw-id", "0x"}, "invalid number for --sw-id,'0x'"},
        refusal{"number_above_32_bits", {"create", "new", "--flags", "0x100000000"},
                "invalid number for --flags,'0x100000000'"},
        refusal{"long_dev_name", {"create", "new", "--dev-name", s17},
                "--dev-name '" + s17 + "' is longer than 16 characters"},
        refusal{"long_oem_name", {"create", "new", "--oem-name", s17},
                "--oem-name '" + s17 + "' is longer than 16 characters"},
        refusal{"long_rom_version", {"create", "new", "--version", s25},
                "--version '" + s25 + "' is longer than 24 characters"},
        refusal{"cid_of_17", {"create", "new", "--cid", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
                "--cid holds more than 16 bytes"},
        refusal{"cid_byte_256", {"create", "new", "--cid", "1,256"}, "--cid byte 256 is above 255"},
        refusal{"cid_empty_entry", {"create", "new", "--cid", "1,,2"}, "invalid number for --cid,''"},
        refusal{"long_block_name", {"add", "rom", "src", "--type", "bin", "--id", "1", "--name", s17},
                "--name '" + s17 + "' is longer than 16 characters"},
        refusal{"long_block_version",
                {"add", "rom", "src", "--type", "bin", "--id", "1", "--version", s25},
                "--version '" + s25 + "' is longer than 24 characters"},
        refusal{"listing_type_word", {"add", "rom", "src", "--type", "nor-raw", "--id", "1"},
                "unknown type,'nor-raw'"},
        refusal{"cypher_word", {"add", "rom", "src", "--type", "bin", "--id", "1", "--cypher", "zip"},
                "unknown cypher type,'zip'"},
        refusal{"check_word", {"add", "rom", "src", "--type", "bin", "--id", "1", "--check", "md5"},
                "unknown check,'md5', use crc or checksum"},
        refusal{"flags_word", {"add", "rom", "src", "--type", "bin", "--id", "1", "--flags", "force,fast"},
                "unknown flags,'force,fast'"},
        refusal{"data_word", {"add", "rom", "src", "--type", "bin", "--id", "1", "--data", "text"},
                "unknown data type,'text'"},
        refusal{"add_without_id", {"add", "rom", "src", "--type", "bin"}, "add needs --type and --id"},
        refusal{"add_without_source", {"add", "rom", "--type", "bin", "--id", "1"},
                "missing ROM and SOURCE"},
        refusal{"add_with_output", {"add", "rom", "src", "--type", "bin", "--id", "1", "--output", "new"},
                "--output belongs to the block command"},
        refusal{"block_without_output", {"block", "src", "--type", "bin", "--id", "1"},
                "block needs --output FILE"},
        refusal{"scramble_with_cypher1", {"scramble", "rom", "--cypher", "c1", "--format-version", "3"},
                "an image is scrambled with cypher3, cypher4, AES or DES, not 'c1'"},
        refusal{"scramble_version_5", {"scramble", "rom", "--cypher", "c3", "--format-version", "5"},
                "--format-version is 3 or 4, not '5'"},
        refusal{"scramble_without_version", {"scramble", "rom", "--cypher", "c3"},
                "scramble needs --cypher and --format-version"},
        refusal{"unrle_without_output", {"unrle", "rom"}, "unrle needs --output FILE"}),
    [](const testing::TestParamInfo<refusal> &i) { return std::string(i.param.what); });

// Looks for substrings, so the layout of the help may change freely, and each missing word is
// reported by itself.
TEST_F(PackTool, HelpListsEveryCommandAndOption)
{
    run_result r = pack({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *word : {"create ROM", "add ROM SOURCE", "block SOURCE --output FILE", "scramble ROM",
                             "unrle CONTAINER --output FILE", "--dev-id", "--dev-name", "--oem-name",
                             "--version", "--hw-id", "--sw-id", "--cid", "--flags", "--type", "--id",
                             "--name", "--cypher", "--check", "--offset", "--data", "--format-version",
                             "cypher3|cypher4|AES|DES", "0x hexadecimal"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // Help after a command prints the same full text, and add's missing operands do not get in its
    // way.
    EXPECT_EQ(pack({"add", "--help"}).out, r.out);
}

TEST_F(PackTool, VersionNamesTheLibrary)
{
    run_result r = pack({"--version"});
    EXPECT_EQ(r.status, 0);
    // Compared in full, build stamp included, so the stamp has to be a constant and not the time
    // of the current build.
    EXPECT_EQ(r.out, "brantle-pack 2.0.2.0\nimage library 1.0.2.3 for vellumlib, built Jun 27 2013,15:11:51\n");
}

// Numbers in decimal and hexadecimal, words and lists land in the headers.
TEST_F(PackTool, OptionsReachTheHeaders)
{
    write_file(file("src"), "payload");
    // The values mix notations on purpose: 0x10 must come back as 16, 0X2a with its capital X as
    // 42, and 0xc8 in the cid list as 200.
    ASSERT_EQ(pack({"create", "rom", "--dev-id", "0x10", "--dev-name", "board", "--oem-name", "maker",
                    "--version", "v2", "--hw-id", "17", "--sw-id", "0X2a", "--cid", "0,5,0,0xc8",
                    "--flags", "0x55"})
                  .status,
              0);
    // SCRIPT and C3 are in capitals, so this also checks that type and cypher words are accepted
    // in upper case.
    run_result r = pack({"add", "rom", "src", "--type", "SCRIPT", "--id", "0x7", "--name", "boot",
                         "--version", "1.0", "--cypher", "C3", "--check", "checksum", "--flags",
                         "force,tool", "--data", "file"});
    ASSERT_EQ(r.status, 0) << r.out;
    // add lists the flags in decimal and brantle below in hexadecimal: 515 is 0x203.
    EXPECT_NE(r.out.find("blk flags       :515\n"), std::string::npos) << r.out;
    // Four lines matched as one string, so their order and the absence of lines between them count
    // as well.
    EXPECT_NE(r.out.find("blk type        :7\nblk id          :7\nblk name        :boot\n"
                         "blk version     :1.0\n"),
              std::string::npos)
        << r.out;
    run_result info = brantle({"-i", "rom", "-f", "checksum"});
    ASSERT_EQ(info.status, 0) << info.out;
    // The list 0,5,0,0xc8 is shown by position counted from 0, hence 1=5 and 3=200. The verify
    // line is matched only up to its colon, which leaves its value open.
    for (const char *line : {"rom flags       :0x00000055\n", "rom dev id      :16\n",
                             "rom dev name    :board\n", "rom oem name    :maker\n", "rom version     :v2\n",
                             "rom hw id       :17\n", "rom sw id       :42\n", "rom rom cid     :1=5\n",
                             "rom rom cid     :3=200\n", "blk flags       :0x00000203\n",
                             "blk good verify :", "blk cypher      :cypher3\n", "blk data        :file\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
}

// Both command lines are well formed, so the status is 1 and not 64. The output has two lines,
// first the cause and then the operation that failed.
TEST_F(PackTool, FailedOperationsEndWithStatusOne)
{
    write_file(file("src"), "abc");
    run_result r = pack({"add", "missing", "src", "--type", "bin", "--id", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "failed to open rom or block,No such file or directory,missing\n"
                     "failed to add block from src to missing\n");
    ASSERT_EQ(pack({"create", "rom"}).status, 0);
    // src holds 3 bytes, so offset 4 lies past its end.
    r = pack({"add", "rom", "src", "--type", "bin", "--id", "1", "--offset", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "offset(4) greater than total(3),Invalid argument\nfailed to add block from src to rom\n");
    // The failed add must not leave a header or part of a block behind in the image.
    EXPECT_EQ(read_file(file("rom")).size(), 128u);
}

} // namespace

namespace {

// Without the double dash, -src would be taken for a cluster of short options.
TEST_F(PackTool, ArgumentsAfterDoubleDashAreFiles)
{
    write_file(file("-src"), "dash");
    run_result r = pack({"block", "--type", "bin", "--id", "1", "--output", "blk", "--", "-src"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The payload follows the block header and no cypher was asked for, so the bytes of -src
    // appear there as they are.
    EXPECT_EQ(read_file(file("blk")).substr(HEADER_SIZE, 4), "dash");
}

} // namespace
