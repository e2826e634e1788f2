/*
 * Scrambles images with brantle-pack and checks that brantle -i restores them byte for byte, and
 * that a scramble that fails changes nothing. The parameterised fixture builds one three-block
 * image and copies it into two folders: one copy is scrambled, the other shows what the unpacker
 * prints for a plain image, and the original rom stays as the reference. The last two tests use
 * the bare PackTool fixture and create an image without blocks.
 */
#include "packtool_fixture.h"

#include <sys/stat.h>

namespace {

// Both members go to the command line as they are, so the list below can mix long and short cypher
// spellings.
struct variant {
    const char *cypher;
    const char *version;
};

// GoogleTest finds this by argument lookup and prints it for a failing parameter in place of the
// struct's raw bytes.
void PrintTo(const variant &v, std::ostream *os) { *os << v.cypher << " v" << v.version; }

class PackToolScramble : public PackTool, public testing::WithParamInterface<variant> {
protected:
    void SetUp() override
    {
        write_file(file("src"), firmware_bytes(200000));
        write_file(file("small"), "a short tail block");
        make_image("rom", {{"src", "--type", "nand-raw", "--id", "3", "--name", "kernel", "--check", "crc"},
                           {"src", "--type", "bin", "--id", "1", "--cypher", "c1", "--check", "checksum"},
                           {"small", "--type", "file", "--id", "2", "--cypher", "c4", "--check", "crc"}});
        mkdir(file("plain").c_str(), 0755);
        mkdir(file("scrambled").c_str(), 0755);
        // Unscrambling rewrites the file, so each run gets a copy; both are named rom to keep the
        // arguments identical.
        write_file(file("plain/rom"), read_file(file("rom")));
        write_file(file("scrambled/rom"), read_file(file("rom")));
    }
};

// brantle -i unscrambles in place: afterwards the listing and the file are
// those of the plain image (whose format word is already the plain 2).
TEST_P(PackToolScramble, UnpacksToThePlainImage)
{
    std::string plain = read_file(file("rom"));
    run_result s = pack({"scramble", "scrambled/rom", "--cypher", GetParam().cypher,
                         "--format-version", GetParam().version});
    ASSERT_EQ(s.status, 0) << s.out;
    std::string scrambled = read_file(file("scrambled/rom"));
    ASSERT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);
    run_result want = brantle({"-i", "rom", "-f", "crc"}, file("plain"));
    run_result got = brantle({"-i", "rom", "-f", "crc"}, file("scrambled"));
    ASSERT_EQ(want.status, 0) << want.out;
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(read_file(file("scrambled/rom")), plain);
}

INSTANTIATE_TEST_SUITE_P(Variants, PackToolScramble,
                         testing::Values(variant{"cypher3", "3"}, variant{"cypher4", "3"},
                                         variant{"AES", "3"}, variant{"DES", "3"},
                                         variant{"c3", "4"}, variant{"c4", "4"},
                                         variant{"aes", "4"}, variant{"des", "4"}),
                         [](const testing::TestParamInfo<variant> &i) {
                             // Parameter names may hold only letters, digits and underscores and
                             // must differ: the first is cypher3_v3, the fifth c3_v4.
                             return std::string(i.param.cypher) + "_v" + i.param.version;
                         });

TEST_F(PackTool, ScrambleRefusesAScrambledImageAndKeepsIt)
{
    ASSERT_EQ(pack({"create", "rom"}).status, 0);
    ASSERT_EQ(pack({"scramble", "rom", "--cypher", "c3", "--format-version", "4"}).status, 0);
    std::string once = read_file(file("rom"));
    // The format in the message is what the first scramble left, not the c4 and version 3 asked
    // for here.
    run_result r = pack({"scramble", "rom", "--cypher", "c4", "--format-version", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "rom is scrambled,format 0x03000004,rom\nfailed to scramble rom,rom\n");
    EXPECT_EQ(read_file(file("rom")), once);
}

// A failed scramble leaves the image as it was, and no scratch file.
TEST_F(PackTool, FailedScrambleLeavesTheImage)
{
    ASSERT_EQ(pack({"create", "rom"}).status, 0);
    // The image has no blocks, so the bytes after its header are taken for a block header; 'x' is
    // 0x78, hence the magic 0x78787878 in the message.
    std::string image = read_file(file("rom")) + std::string(300, 'x');
    write_file(file("rom"), image);
    run_result r = pack({"scramble", "rom", "--cypher", "c3", "--format-version", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "invalid block magic found:0x78787878\nfailed to scramble rom,rom\n");
    EXPECT_EQ(read_file(file("rom")), image);
    // -A lists dot files too, so a hidden leftover would show.
    run_result ls = run_program({"/bin/ls", "-A", dir.path});
    EXPECT_EQ(ls.out, "rom\n");
}

} // namespace
