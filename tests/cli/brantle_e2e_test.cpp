// brantle as a process: standard output and exit status, exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>

#include "cli/build_stamp.h"
#include "codec/unpacker.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

const char USAGE_AFTER_STAMP[] =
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
    "-x    --extract         extract every block into a file of its own in the current directory\n"
    "-g    --header          with -x, write whole blocks, header included\n"
    "-m    --simulate        with -e, write into simulation files in the current directory\n"
    "-z    --discard         with -e, decode and count, erase and write nothing\n"
    "-b    --bin             kept for compatibility, no effect\n"
    "      --readback        with -e, read every partition back and compare\n"
    "      --unpacker        display this help and exit\n"
    "      --strict          with -i or -x, check every payload and exit 1 when a check fails\n"
    "      --signature FILE  with -e, the image's signature file (default: IMAGE.sig)\n"
    "      --progress        with -e, show the share of the install done on standard error\n"
    "\n";

// "[Sep 20 2016 20:00:31]\n": A upper case, a lower case, 9 a digit, _ a
// digit or a blank, others themselves.
bool stamp_shaped(const std::string &line)
{
    const std::string shape = "[Aaa _9 9999 99:99:99]\n";
    // Equal lengths are needed before the loop, which indexes line by positions of shape.
    if (line.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); i++) {
        // The ctype functions take only unsigned char values or EOF; a negative char passed
        // straight in would be undefined.
        unsigned char c = line[i];
        bool ok = shape[i] == 'A' ? isupper(c)
                  : shape[i] == 'a' ? islower(c)
                  : shape[i] == '9' ? isdigit(c)
                  : shape[i] == '_' ? isdigit(c) || c == ' '
                                    : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

// Runs the built executable and waits for its output and status. args is taken by value, so
// putting the program in front does not change the caller's list, which the tests still use in
// their failure messages.
run_result brantle(std::vector<std::string> args, const std::string &cwd = "")
{
    args.insert(args.begin(), BRANTLE_EXE);
    return run_program(args, cwd);
}

// The two version lines, with the build stamp checked for its shape and
// taken out.
std::string without_stamp(const std::string &out)
{
    // This line is 23 characters long with its newline, so the stamp begins at index 23.
    const std::string first = "brantle 2.0.2.0 [none]\n";
    // A mismatch comes back as a marker in front of the whole output. It can equal no expected
    // text, so the caller's comparison fails and shows what was printed.
    if (out.rfind(first, 0) != 0)
        return "<no version line>" + out;
    // With no second newline, end is npos and end + 1 wraps to 0, which makes the count below
    // huge: substr then takes all the rest. That text has no newline at its end, so the shape
    // check refuses it before end is used again.
    size_t end = out.find('\n', first.size());
    std::string stamp = out.substr(first.size(), end + 1 - first.size());
    if (!stamp_shaped(stamp))
        return "<bad stamp " + stamp + ">" + out;
    return out.substr(end + 1);
}

std::string one_block_rom()
{
    block_fields b;
    b.payload = "kernel payload";
    rom_fields r;
    r.cid[2] = 9;
    return make_rom(r, {make_block(b)});
}

// The expected ROM listing for one_block_rom. The length of 144 leaves out the ROM header and is
// the total of the one block: 128 bytes of block header and 14 of payload make 142, which is
// filled up to 144. Only the header CRC is read back from the image, since it depends on the other
// fields.
std::string rom_lines(const std::string &path, const std::string &rom)
{
    return strf("============ROM<%s>=============\n"
                "rom magic       :0xad24ec0b\n"
                "rom hsize       :128\n"
                "rom hcrc        :0x%08x\n"
                "rom format      :0x00000002\n"
                "rom flags       :0x00000000\n"
                "rom lenght      :144\n"
                "rom verify      :0xffffffff\n"
                "rom blocks      :1\n"
                "rom dev id      :3\n"
                "rom dev name    :board\n"
                "rom oem name    :oem\n"
                "rom version     :v1.2.3\n"
                "rom hw id       :17\n"
                "rom sw id       :42\n"
                "rom rom cid     :2=9\n",
                path.c_str(), get_be32(rom, ROM_FIELD(hcrc)));
}

// The expected listing of the block, which starts right after the 128-byte ROM header.
// extract_line, when given, must end with a newline, because it goes in as a line of its own
// between the walk's offsets and the header fields.
std::string block_lines(const std::string &rom, const std::string &extract_line = "")
{
    return strf("============block 0================\n"
                "blk offset      :128\n"
                "blk header      :128\n"
                "%s"
                "blk magic       :0xeb9f56c9\n"
                "blk hsize       :128\n"
                "blk good hcrc   :0x%08x\n"
                "blk flags       :0x00000000\n"
                "blk lenght      :14\n"
                "blk total       :144\n"
                "blk none verify :0xffffffff\n"
                "blk type        :4\n"
                "blk id          :7\n"
                "blk name        :kernel\n"
                "blk version     :1.0\n"
                "blk cypher      :none\n"
                "blk data        :raw\n",
                extract_line.c_str(), get_be32(rom, 128 + BLK_FIELD(hcrc)));
}

} // namespace

TEST(Brantle, HelpAndUnpackerShowTheUsage)
{
    // Both options must print the same text and exit with 0, though no image is named.
    for (const char *arg : {"--help", "--unpacker"}) {
        run_result r = brantle({arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(without_stamp(r.out), USAGE_AFTER_STAMP) << arg;
    }
}

TEST(Brantle, Version)
{
    run_result r = brantle({"--version"});
    EXPECT_EQ(r.status, 0);
    std::string rest = without_stamp(r.out);
    ASSERT_GT(rest.size(), 1u) << r.out;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "one notice line: " << rest;
    // The same stamp as the usage text.
    run_result usage = brantle({"--help"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', 24)), usage.out.substr(0, usage.out.find('\n', 24)));
    // The release's date (or SOURCE_DATE_EPOCH's), not the build's time.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', 24) + 1), "brantle 2.0.2.0 [none]\n[" BRANTLE_BUILD_STAMP "]\n");
}

TEST(Brantle, RefusedCommandLinesExitWith64)
{
    struct {
        std::vector<std::string> args;
        std::string message;
        bool getopt_complains;
    } cases[] = {
        {{}, "no rom block file setting!\n", false},
        {{"-h"}, "no rom block file setting!\n", false},
        {{"-I", "x", "-t", "nor-raw"}, "unknown type,'nor-raw'\n", false},
        {{"-I", "x", "-p", "cypher9"}, "unknown cypher type,'cypher9'\n", false},
        {{"-I", "x", "-d", "bin"}, "unknown data type,'bin'\n", false},
        {{"-I", "x", "-f", "force,bogus"}, "unknown flags,'force,bogus'\n", false},
        {{"-I", "x", "-a", "pad=ff"}, "unknown align options,'pad=ff'\n", false},
        {{"-I", "x", "-o", "1,2,x"}, "invalid option ids,'1,2,x'\n", false},
        {{"-I", "x", "--bogus"}, "", true},
        {{"-I", "x", "-Z"}, "", true},
        {{"-I"}, "", true},
        {{"-I", "x", "y"}, "unexpected argument 'y': brantle takes one image, named by -e, -i, -I or -x\n", false},
    };
    for (auto &c : cases) {
        run_result r = brantle(c.args);
        std::string where = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, 64) << where;
        ASSERT_EQ(r.out.substr(0, c.message.size()), c.message) << where;
        EXPECT_EQ(without_stamp(r.out.substr(c.message.size())), USAGE_AFTER_STAMP) << where;
        EXPECT_EQ(!r.err.empty(), c.getopt_complains) << where << ": " << r.err;
    }
}

// An image whose name begins with "-" is still an image when it exists.
TEST(Brantle, AnImageNamedLikeAnOptionIsReadWhenItExists)
{
    temp_dir dir;
    std::string rom = one_block_rom();
    write_file(dir.file("-f"), rom);
    run_result r = brantle({"-I", "-f"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, rom_lines("-f", rom));
    run_result missing = brantle({"-I", "-g", "fw.rom"}, dir.path);
    EXPECT_EQ(missing.status, 64);
    EXPECT_EQ(missing.out.substr(0, missing.out.find('\n') + 1),
              "'-g' is an option, not an image: write the image right after -I, as in brantle -I IMAGE [OPTIONS]\n");
}

TEST(Brantle, Info)
{
    temp_dir dir;
    std::string path = dir.file("image.rom"), rom = one_block_rom();
    write_file(path, rom);
    // -I stops after the ROM header, while --all-info goes on to the blocks. With -V the listing
    // is preceded by a line that names the image.
    run_result header_only = brantle({"-I", path});
    EXPECT_EQ(header_only.status, 0);
    EXPECT_EQ(header_only.out, rom_lines(path, rom));
    run_result all = brantle({"--all-info", path, "-V"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "show info:" + path + "\n" + rom_lines(path, rom) + block_lines(rom));
    EXPECT_EQ(read_file(path), rom); // a plain image is left as it is
}

TEST(Brantle, InfoOnAScrambledImageShowsItUnpacked)
{
    temp_dir dir;
    std::string path = dir.file("image.rom"), rom = one_block_rom();
    write_file(path, rom);
    // rom_pack runs inside the test process, so what it prints is caught here and dropped to keep
    // it out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(rom_pack(path.c_str(), ROM_BLK_CT_CYPHER4, 3, 128), 0);
    testing::internal::GetCapturedStdout();
    // Proves that packing really changed the file; otherwise the listing below would match without
    // any unpacking.
    ASSERT_NE(read_file(path), rom);
    run_result r = brantle({"-i", path});
    EXPECT_EQ(r.status, 0) << r.out;
    // The expected lines are built from the image as it was before packing, CRCs included.
    EXPECT_EQ(r.out, rom_lines(path, rom) + block_lines(rom));
}

TEST(Brantle, FailingCommands)
{
    temp_dir dir;
    std::string rom = dir.file("image.rom"), blk = dir.file("block.bin"), endless = dir.file("endless.rom");
    std::string missing = dir.file("missing.rom");
    write_file(rom, one_block_rom());
    write_file(blk, make_block(block_fields{}));
    std::string zero_total = make_block(block_fields{});
    put_be32(zero_total, BLK_FIELD(total), 0);
    reseal_header(zero_total, 0);
    write_file(endless, make_rom(rom_fields{}, {zero_total}));
    struct {
        std::vector<std::string> args;
        int status;
        std::string last_line;
    } cases[] = {
        {{"-i", blk}, 2, "unpacker file failed,Invalid argument," + blk + "\n"},
        {{"-x", blk}, 2, "unpacker file failed,Invalid argument," + blk + "\n"},
        {{"-I", missing}, 2, "unpacker file failed,No such file or directory," + missing + "\n"},
        // refused by the unpacker, before the installer could open a device
        {{"-e", blk}, 2, "invalid ROM hdr magic,0xeb9f56c9\n"},
        {{"-i", endless}, 1, "invalid blk total,block 0,total=0\n"},
    };
    for (auto &c : cases) {
        run_result r = brantle(c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(r.out.ends_with(c.last_line)) << c.args[0] << " " << c.args[1] << "\n" << r.out;
    }
}

TEST(Brantle, ExtractIntoTheCurrentDirectory)
{
    // A fresh directory for each round, so the file read at the end cannot be left over from the
    // round before.
    for (bool header : {false, true}) {
        temp_dir dir;
        std::string rom = one_block_rom();
        write_file(dir.file("image.rom"), rom);
        std::vector<std::string> args = {"-x", "image.rom"};
        if (header)
            args.push_back("-g");
        run_result r = brantle(args, dir.path);
        EXPECT_EQ(r.status, 0);
        // The file name joins the block's index 0, its id 7, the word for type 4 and its name. The
        // double slash is part of the expected output.
        std::string line = std::string("extract to .//0-7-nand-raw-kernel ,") +
                           (header ? "with header" : "no header") + "\n";
        EXPECT_EQ(r.out, rom_lines("image.rom", rom) + block_lines(rom, line));
        // With -g the file is the whole block: header, payload and fill, 144 bytes from offset 128
        // to the end of the image. Without it, just the 14 payload bytes.
        EXPECT_EQ(read_file(dir.file("0-7-nand-raw-kernel")), header ? rom.substr(128) : "kernel payload");
    }
}

TEST(Brantle, AnOutputFileThatCannotBeCreatedIsNoFailure)
{
    temp_dir dir;
    std::string rom = one_block_rom();
    write_file(dir.file("image.rom"), rom);
    // A directory under the output's name makes creating the file fail even for root, which
    // permission bits would not do.
    std::filesystem::create_directory(dir.file("0-7-nand-raw-kernel"));
    run_result r = brantle({"-x", "image.rom"}, dir.path);
    // The message is printed but the status stays 0, unlike a failure while the data is being
    // written, which the next test covers.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, rom_lines("image.rom", rom) +
                         block_lines(rom, "extract to .//0-7-nand-raw-kernel ,no header\n") +
                         "failed to create file,Is a directory,.//0-7-nand-raw-kernel\n");
}

TEST(Brantle, AFailedExtractionExitsWith1)
{
    temp_dir dir;
    block_fields b;
    b.cypher = ROM_BLK_CT_CYPHER1;
    b.payload = std::string("\x5d\x00\x00\x01\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13) + "garbage";
    write_file(dir.file("image.rom"), make_rom(rom_fields{}, {make_block(b)}));
    run_result r = brantle({"-x", "image.rom"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(",.//0-7-nand-raw-kernel\n")) << r.out;
    EXPECT_NE(r.out.find("\nfailed to copy file,"), std::string::npos) << r.out;
}
