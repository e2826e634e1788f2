// What a user meets when something is wrong: every failure of brantle and
// brantle-pack prints a line that says what and which file, with a reason
// that reads as a failure, and the status the manual gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "codec/unpacker.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

std::string kernel_rom()
{
    block_fields b;
    b.payload = "kernel payload";
    return make_rom(rom_fields{}, {make_block(b)});
}

// The scratch folder every case runs in.
void make_files(const temp_dir &dir)
{
    std::string rom = kernel_rom();
    write_file(dir.file("fw.rom"), rom);
    write_file(dir.file("trail.rom"), rom + std::string(128, '\0'));
    write_file(dir.file("blk"), make_block(block_fields{}));
    write_file(dir.file("short"), rom.substr(0, 127));
    write_file(dir.file("empty"), "");
    std::string flipped = rom;
    flipped[40] ^= 1;
    write_file(dir.file("badcrc.rom"), flipped);
    block_fields garbage;
    garbage.cypher = ROM_BLK_CT_CYPHER1;
    garbage.payload = std::string("\x5d\x00\x00\x01\x00\x40\x00\x00\x00\x00\x00\x00\x00", 13) + "garbage";
    write_file(dir.file("lzma.rom"), make_rom(rom_fields{}, {make_block(garbage)}));
    write_file(dir.file("src"), "twelve bytes");
    mkdir(dir.file("folder").c_str(), 0755);
    write_file(dir.file("s.rom"), rom);
    testing::internal::CaptureStdout();
    rom_pack(dir.file("s.rom").c_str(), ROM_BLK_CT_CYPHER4, 3, 128);
    testing::internal::GetCapturedStdout();
}

// One command line and what it must give. The text in shown has to appear as one unbroken piece of
// standard output, so its lines must follow each other directly; an empty not_shown means that
// nothing is forbidden.
struct reason_case {
    const char *what;
    bool pack; // brantle-pack, else brantle
    std::vector<std::string> args;
    int status;
    std::string shown;     // lines that must be printed together
    std::string not_shown; // a text that must not be printed
};

// 60 times 6 characters and a final 3 make a value of 363 characters, in which every word is a
// known flag. It must stay above reason_cases, which copies it while being initialised: within one
// source file such objects are initialised in order of definition.
const std::string many_words = [] {
    std::string s;
    for (int i = 0; i < 60; i++)
        s += "force,";
    return s + "crc";
}();

// In these rows brantle ends with 64 for a bad option value, 2 for an image it cannot open or
// accept, and 1 when a walk or an extraction breaks off; brantle-pack ends with 1. The id
// 4294967297 is 2^32 + 1, which would become 1 if it were cut to 32 bits.
const reason_case reason_cases[] = {
    {"scramble of a block file", true, {"scramble", "blk", "--cypher", "cypher4", "--format-version", "3"}, 1,
     "invalid ROM hdr magic,0xeb9f56c9\nfailed to scramble rom,blk\n", ""},
    {"add to a block file", true, {"add", "blk", "src", "--type", "bin", "--id", "1"}, 1,
     "invalid ROM hdr magic,0xeb9f56c9\nfailed to add block from src to blk\n", ""},
    {"add to a scrambled image", true, {"add", "s.rom", "src", "--type", "bin", "--id", "1"}, 1,
     "rom is scrambled,format 0x04000003,s.rom\nfailed to add block from src to s.rom\n", "invalid block magic"},
    {"add from a missing source", true, {"add", "fw.rom", "nothing", "--type", "bin", "--id", "1"}, 1,
     "failed to fstat block,No such file or directory,nothing\nfailed to add block from nothing to fw.rom\n", ""},
    {"12 bytes as cypher1", true, {"block", "src", "--output", "o1", "--type", "bin", "--id", "1", "--cypher", "c1"},
     0, "blk version     :\n", "overflow"},
    {"empty source as cypher1", true,
     {"block", "empty", "--output", "o2", "--type", "bin", "--id", "1", "--cypher", "c1"}, 0,
     "blk lenght      :0\nblk total       :128\n", "failed"},
    {"empty source as cypher2", true,
     {"block", "empty", "--output", "o3", "--type", "bin", "--id", "1", "--cypher", "c2"}, 0,
     "blk lenght      :0\nblk total       :128\n", "failed"},
    {"an id list that is no list", false, {"-o", "1,2,x", "-I", "fw.rom"}, 64,
     "invalid option ids,'1,2,x'\nbrantle 2.0.2.0 [none]\n", ""},
    {"an id beyond an int", false, {"-o", "4294967297", "-I", "fw.rom"}, 64, "invalid option ids,'4294967297'\n",
     ""},
    {"a long flags list", false, {"-i", "fw.rom", "-f", many_words}, 0, "blk good hcrc", "unknown flags"},
    {"a walk that ends in 128 zero bytes", false, {"-x", "trail.rom"}, 1,
     "blk data        :raw\ninvalid blk total,block 1,total=0\n", "extract to .//1-"},
    {"a block file", false, {"-i", "blk"}, 2,
     "invalid ROM hdr magic,0xeb9f56c9\nunpacker file failed,Invalid argument,blk\n", ""},
    {"127 bytes", false, {"-I", "short"}, 2,
     "failed to read rom or block,size=128,Invalid argument,short\nunpacker file failed,Invalid argument,short\n",
     ""},
    {"an empty file", false, {"-I", "empty"}, 2, "unpacker file failed,Invalid argument,empty\n", ""},
    {"a bad ROM header CRC", false, {"-I", "badcrc.rom"}, 2,
     "failed to check file,badcrc.rom\nunpacker file failed,Invalid argument,badcrc.rom\n", ""},
    {"a missing image", false, {"-I", "missing"}, 2, "unpacker file failed,No such file or directory,missing\n",
     ""},
    {"a directory", false, {"-I", "folder"}, 2,
     "failed to open rom or block,Is a directory,folder\nunpacker file failed,Is a directory,folder\n", ""},
    {"corrupt LZMA data", false, {"-x", "lzma.rom"}, 1,
     "failed to decode by cypher1!\nfailed to copy file,Input/output error,.//0-7-nand-raw-kernel\n", ""},
};

} // namespace

// All rows share one folder and run in table order, so a row that changed fw.rom or blk would
// alter what later rows see. Rows that create a file use names of their own: o1, o2 and o3.
TEST(FailureReasons, EachCaseSaysWhatAndWhichFile)
{
    temp_dir dir;
    make_files(dir);
    for (const reason_case &c : reason_cases) {
        std::vector<std::string> argv = {c.pack ? BRANTLE_PACK_EXE : BRANTLE_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result r = run_program(argv, dir.path);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.what << "\n" << r.out;
        // Searching for an empty string succeeds at position 0, so without this condition every
        // row that forbids nothing would fail.
        if (!c.not_shown.empty()) {
            EXPECT_EQ(r.out.find(c.not_shown), std::string::npos) << c.what << "\n" << r.out;
        }
        // "Success" is the C library's text for errno 0. Finding it after a comma means a failure
        // was reported after its errno had been lost or was never set.
        EXPECT_EQ(r.out.find(",Success"), std::string::npos) << c.what << "\n" << r.out;
    }
}

namespace {

// How to run a program as an unprivileged user: as root, setpriv to
// nobody; otherwise this user already is one.
std::vector<std::string> unprivileged_prefix()
{
    // An empty prefix means the program can be started directly.
    if (geteuid() != 0)
        return {};
    // Supplementary groups are cleared as well, because a group kept from root could still grant
    // access that the test expects to be denied.
    for (const char *setpriv : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (access(setpriv, X_OK) == 0)
            return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    // A marker rather than an empty list, which would read as "no prefix needed" and run the
    // program as root.
    return {"<no setpriv>"};
}

} // namespace

// A plain image that its reader may not write is listed and extracted all
// the same; a scrambled one, which must be unscrambled in place, is refused
// with a line that says so, and stays as it was.
TEST(FailureReasons, AReadOnlyImageAsAnUnprivilegedUser)
{
    std::vector<std::string> as_user = unprivileged_prefix();
    if (!as_user.empty() && as_user[0] == "<no setpriv>")
        GTEST_SKIP() << "running as root without setpriv: cannot drop to an unprivileged user";
    temp_dir dir;
    // Another user needs search permission on the folder before the modes of the files in it
    // matter.
    chmod(dir.path.c_str(), 0755);
    std::string rom = kernel_rom();
    write_file(dir.file("fw.rom"), rom);
    write_file(dir.file("s.rom"), rom);
    testing::internal::CaptureStdout();
    ASSERT_EQ(rom_pack(dir.file("s.rom").c_str(), ROM_BLK_CT_CYPHER4, 3, 128), 0);
    testing::internal::GetCapturedStdout();
    // Kept to show at the end that the refused run did not change a byte.
    std::string scrambled = read_file(dir.file("s.rom"));
    // Mode 0444 stops an ordinary user from writing but not root, which is why the runs below drop
    // their privileges.
    chmod(dir.file("fw.rom").c_str(), 0444);
    chmod(dir.file("s.rom").c_str(), 0444);
    mkdir(dir.file("out").c_str(), 0777);
    // mkdir applies the umask, so 0777 would become 0755 under umask 022 and nobody could not
    // write there; chmod ignores the umask.
    chmod(dir.file("out").c_str(), 0777);
    auto run = [&](std::vector<std::string> args, const std::string &cwd) {
        std::vector<std::string> argv = as_user;
        argv.push_back(BRANTLE_EXE);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, cwd);
    };
    // The build folder may be closed to the other user. That says nothing about brantle, so it
    // skips the test instead of failing it.
    run_result probe = run({"--version"}, dir.path);
    if (probe.status != 0 || access(dir.file("fw.rom").c_str(), R_OK) != 0)
        GTEST_SKIP() << "brantle cannot run as an unprivileged user here: " << probe.err;
    // The same precaution for the scratch folder, whose parent folders may be closed; the shell
    // tries exactly the two accesses used below, reading the image and writing to out.
    if (!as_user.empty()) {
        std::vector<std::string> test_read = as_user;
        test_read.insert(test_read.end(), {"/bin/sh", "-c", "test -r fw.rom && test -w out"});
        if (run_program(test_read, dir.path).status != 0)
            GTEST_SKIP() << "the scratch folder " << dir.path << " is out of an unprivileged user's reach";
    }

    run_result info = run({"-i", "fw.rom"}, dir.path);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("blk name        :kernel\n"), std::string::npos) << info.out;
    // Extraction writes into the current folder, so this run starts in out, the one folder the
    // user may write to.
    run_result x = run({"-x", "../fw.rom"}, dir.file("out"));
    EXPECT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(read_file(dir.file("out/0-7-nand-raw-kernel")), "kernel payload");
    EXPECT_EQ(read_file(dir.file("fw.rom")), rom);

    run_result s = run({"-I", "s.rom"}, dir.path);
    EXPECT_EQ(s.status, 2);
    // The whole output is compared, so nothing may be listed before the refusal.
    EXPECT_EQ(s.out, "failed to open rom for writing,Permission denied,s.rom,a scrambled rom is unscrambled "
                     "in place and must be writable\n"
                     "unpacker file failed,Permission denied,s.rom\n");
    EXPECT_EQ(read_file(dir.file("s.rom")), scrambled);
}
