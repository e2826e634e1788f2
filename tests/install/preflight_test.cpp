// The check before anything changes: an image with a block that cannot be
// installed is refused with one line naming it, and leaves every partition,
// the environment and every process as they were; with -s the block is
// skipped unopened. One install at a time.
#include <gtest/gtest.h>

#include <algorithm>

#include "install/install_fixture.h"
#include "platform/platform.h"
#include "support/sdk_stream.h"

namespace {

// Runs the installer on an emulated device and checks what it refuses, what it then leaves alone
// and what a sound image does. nor_block, emmc_block and nand_block build blocks for the
// partitions of this layout, with_payload damages one inside a finished image, and running_device
// adds a process and keypad files. The refusal and lock tests compare a snapshot, the output and
// the event log around an install; where an image installs, the partitions, the environment or the
// output are compared. Block ids pick the partition: 4, 5 and 2 belong to the lines here, 9 to
// none.
const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x20000,0xc0000\n"
    "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x100000 sector=512\n";
// Eight erase blocks less the two listed in bad=, 786432 bytes; it has to change together with the
// layout.
constexpr size_t NAND_GOOD = 6 * 0x20000;

const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot", "fwup_bk_kernel=0"};
// Compared entry by entry in this order: a finished install keeps the two earlier entries in place
// and adds three, fwup_install=0 last.
const std::vector<std::string> ENV_AFTER = {"bootcmd=run boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                            "fwup_bk=0", "fwup_install=0"};

std::string nor_block(size_t n, uint32_t id = 5, const char *name = "rootfs")
{
    return packed_block(pattern(n, 2), ROM_BLK_T_NOR_RAW, id, name);
}
// The tests write pattern(70000, 3) out again to compare the partition, so length and seed must
// change in both places.
std::string emmc_block() { return packed_block(pattern(70000, 3), ROM_BLK_T_EMMC_RAW, 2, "data"); }
// n counts bytes before packing. NAND_GOOD + 1 is refused packed or not, and is reported as 788480
// bytes, because the size is rounded up to a whole 2048-byte page first.
std::string nand_block(size_t n, uint32_t cypher = ROM_BLK_CT_NONE, uint32_t check = 0)
{
    return packed_block(pattern(n, 1), ROM_BLK_T_NAND_RAW, 4, "kernel", cypher, check);
}

// The image with bytes of block n's payload, from at on, replaced.
std::string with_payload(std::string image, int n, size_t at, const std::string &bytes)
{
    // Starts behind the image header and steps from block to block: the total field covers a
    // block's own header and its payload. n must be a block the image has.
    size_t offset = HEADER_SIZE;
    for (int k = 0; k < n; k++)
        offset += get_be32(image, offset + BLK_FIELD(total));
    // The bytes are swapped for as many others, so later offsets hold. No checksum is computed
    // anew, which is what the -f crc case relies on.
    image.replace(offset + HEADER_SIZE + at, bytes.size(), bytes);
    return image;
}

// A device with a process and the keypad files, so that the kill passes and
// the watchdog show in events.log.
struct running_device : device {
    // The log is cleared last, so that events from the set-up cannot be taken for the installer's.
    running_device() : device(LAYOUT)
    {
        put_env(ENV_BEFORE);
        sim_add_keypad();
        sim_add_process(4321, {"/usr/bin/player", "--loop"});
        sim_clear_events();
    }
};

bool has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}


} // namespace

TEST(Preflight, RefusedImageChangesNothing)
{
    // The LZMA cases overwrite parts of the stream's 13-byte header: the properties at 0, the
    // little-endian dictionary size at 1, the decoded size at 5. The dictionary case sets both
    // sizes to 0x08000000, far more than the good blocks hold, and still expects the dictionary to
    // be the reason given.
    struct {
        const char *what;
        std::string image;
        std::vector<std::string> args;
        std::string line;   // the last line, and the only one unless more is set
        bool more;
    } cases[] = {
        {"the third block targets a missing partition",
         make_rom(rom_spec{}, {nor_block(5000), emmc_block(), nor_block(100, 9, "third")}), {},
         "failed to check blk 2,cannot open /dev/mtd9,No such file or directory,third\n", false},
        {"a payload larger than its partition",
         make_rom(rom_spec{}, {emmc_block(), nor_block(0x40001)}), {},
         "failed to check blk 1,too large,262145 bytes for 262144 bytes of /dev/mtd5,rootfs\n", false},
        {"a payload larger than the good blocks of a NAND partition",
         make_rom(rom_spec{}, {nand_block(NAND_GOOD + 1), emmc_block()}), {},
         strf("failed to check blk 0,too large,%zu bytes for %zu bytes in good blocks of /dev/mtd4,kernel\n",
              NAND_GOOD + 2048, NAND_GOOD), false},
        {"an LZMA payload that decodes larger than the good blocks",
         make_rom(rom_spec{}, {nand_block(NAND_GOOD + 1, ROM_BLK_CT_CYPHER1)}), {},
         strf("failed to check blk 0,too large,%zu bytes for %zu bytes in good blocks of /dev/mtd4,kernel\n",
              NAND_GOOD + 2048, NAND_GOOD), false},
        {"a bad payload checksum with -f crc", // verify_payload names the two values first
         with_payload(make_rom(rom_spec{}, {nand_block(5000, ROM_BLK_CT_NONE, BLK_CHECK_CRC)}), 0, 10, "x"),
         {"-f", "crc"}, "failed to check blk 0,bad verify,kernel\n", true},
        {"an LZMA properties byte the decoder refuses",
         with_payload(make_rom(rom_spec{}, {emmc_block(), nand_block(5000, ROM_BLK_CT_CYPHER1)}), 1, 0, "\xff"),
         {}, "failed to check blk 1,lzma properties refused,kernel\n", false},
        {"an LZMA stream that declares no size",
         with_payload(make_rom(rom_spec{}, {nand_block(5000, ROM_BLK_CT_CYPHER1)}), 0, 5, std::string(8, '\xff')),
         {}, "failed to check blk 0,lzma stream declares no size,kernel\n", false},
        {"an LZMA dictionary larger than the decoder takes",
         with_payload(make_rom(rom_spec{}, {nand_block(5000, ROM_BLK_CT_CYPHER1)}), 0, 1,
                      std::string("\x00\x00\x00\x08" "\x00\x00\x00\x08\x00\x00\x00\x00", 12)),
         {}, "failed to check blk 0,lzma dictionary too large,kernel\n", false},
        {"a cypher without a reader",
         [] {
             std::string image = make_rom(rom_spec{}, {nor_block(100)});
             put_be32(image, HEADER_SIZE + BLK_FIELD(cypher), 5);
             // Resealed after the field has changed, so that the cypher is what gets refused and
             // not a stale header.
             reseal_header(image, HEADER_SIZE);
             return image;
         }(),
         {}, "failed to check blk 0,unknown cypher 5,rootfs\n", false},
    };
    for (auto &c : cases) {
        running_device d;
        std::string before = d.snapshot();
        std::vector<std::string> args = c.args;
        // With -q a sound image goes through the kill passes, as the next test shows, so their
        // absence below is due to the refusal.
        args.push_back("-q");
        run_result r = d.install(c.image, args);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        // With more set, the output has to be longer than the line and end with it; otherwise the
        // line must be the whole output.
        if (c.more)
            EXPECT_TRUE(r.out.size() > c.line.size() &&
                        r.out.compare(r.out.size() - c.line.size(), c.line.size(), c.line) == 0)
                << c.what << "\n" << r.out;
        else
            EXPECT_EQ(r.out, c.line) << c.what;
        EXPECT_TRUE(same_bytes(d.snapshot(), before)) << c.what;
        EXPECT_EQ(env_entries(), ENV_BEFORE) << c.what;
        std::vector<std::string> events = sim_events();
        EXPECT_FALSE(has(events, "kill 4321 15")) << c.what << ": every process keeps running";
        EXPECT_FALSE(has(events, "write /proc/keypad/watchdog 0")) << c.what;
    }
}

// A sound image: the kill passes, the watchdog "0", the install and the
// reboot sequence, in the order the Parts give them.
TEST(Preflight, SoundImageStopsTheDeviceOnlyAfterTheCheck)
{
    running_device d;
    run_result r = d.install(make_rom(rom_spec{}, {nand_block(NAND_GOOD), emmc_block()}), {"-q"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Only the first erase block is compared, as the one behind it is bad and the data goes on at
    // 0x40000.
    EXPECT_TRUE(same_bytes(d.part("mtd4", 0x20000), pattern(NAND_GOOD, 1).substr(0, 0x20000)));
    EXPECT_EQ(env_entries(), ENV_AFTER);
    // Signal 15 comes first and signal 9 follows 10 ms later, with the watchdog written around
    // both.
    const std::vector<std::string> stop = {
        "sync", "sleep 1", "write /proc/keypad/watchdog 0", "kill 4321 15", "usleep 10000",
        "kill 4321 9", "write /proc/keypad/watchdog 0", "write /proc/keypad/watchdog 0", "sync",
        "sleep 1", "write /proc/keypad/watchdog 0"};
    const std::vector<std::string> reboot = {
        "sync", "sleep 1", "write /proc/keypad/lcd_bklight 0", "usleep 500000",
        "write /proc/keypad/watchdog 201", "usleep 500000", "write /proc/keypad/watchdog 1",
        "sleep 60000"};
    std::vector<std::string> events = sim_events();
    // Without this the iterator ranges below could run outside the vector; the two sequences need
    // 19 events.
    ASSERT_GE(events.size(), stop.size() + reboot.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + long(stop.size())), stop);
    EXPECT_EQ(std::vector<std::string>(events.end() - long(reboot.size()), events.end()), reboot);
    // Adding on the left avoids an unsigned subtraction. With 21 events, indices 11 and 12 are
    // looked at.
    for (size_t i = stop.size(); i + reboot.size() < events.size(); i++)
        EXPECT_EQ(events[i].substr(0, 6), "fsync ") << "only the install's own events in between";
}

// The check asks the decoder's own rule: lc + lp above 4 (streams that
// liblzma refused) pass it and install.
TEST(Preflight, TakesTheLzmaPropertiesTheDecoderTakes)
{
    std::string data = pattern(70000, 4);
    block_spec b;
    b.id = 4;
    b.cypher = ROM_BLK_CT_CYPHER1;
    b.payload = sdk_lzma_stream(data, 4, 4, 0);
    // The properties byte is (pb * 5 + lp) * 9 + lc, so lc 4, lp 4 and pb 0 give 40. It shows that
    // the stream really has the sum of 8 this test is about.
    ASSERT_EQ(uint8_t(b.payload.at(0)), 40);
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    run_result r = d.install(make_rom(rom_spec{}, {make_block(b)}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(d.part("mtd4", data.size()), data));
    EXPECT_EQ(env_entries(), ENV_AFTER);
}

// With -s a refused block is reported and skipped before its partition is
// opened; the others install and the update is recorded as done.
TEST(Preflight, SkipbadSkipsRefusedBlocksUnopened)
{
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    // Ten known bytes on the partition of the refused block; an erase would turn them into 0xff.
    ASSERT_EQ(sim_poke("mtd5", 0, "old rootfs"), 0);
    std::string nand = pattern(5000, 1);
    std::string image = make_rom(rom_spec{}, {nor_block(0x40001), nand_block(5000),
                                              nor_block(10, 9, "gone"), emmc_block()});
    run_result r = d.install(image, {"-s"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Both refusals come before the first skip line, since the check goes through the whole image
    // before any block is installed.
    EXPECT_EQ(r.out, "failed to check blk 0,too large,262145 bytes for 262144 bytes of /dev/mtd5,rootfs\n"
                     "failed to check blk 2,cannot open /dev/mtd9,No such file or directory,gone\n"
                     "!!!!!!<<<skip 0 bad block>>>!!!!!!\n"
                     "!!!!!!<<<skip 2 bad block>>>!!!!!!\n");
    EXPECT_EQ(d.part("mtd5", 12), "old rootfs\xff\xff") << "the refused block's partition is not erased";
    EXPECT_TRUE(same_bytes(d.part("mtd4", nand.size()), nand));
    EXPECT_TRUE(same_bytes(d.part("mmcblk0p2", 70000), pattern(70000, 3)));
    EXPECT_EQ(env_entries(), ENV_AFTER);
}

// An image that passes prints nothing more; with -V one line says so.
TEST(Preflight, PassingImagePrintsOneVerboseLine)
{
    std::string image = make_rom(rom_spec{}, {nand_block(5000), packed_block("echo", ROM_BLK_T_SCRIPT, 1, "s"),
                                              emmc_block()});
    device quiet(LAYOUT);
    put_env(ENV_BEFORE);
    EXPECT_EQ(quiet.install(image).out, "");
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    run_result r = d.install(image, {"-V"});
    EXPECT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("preflight:");
    EXPECT_EQ(r.out.substr(0, at), "execute rom:image.rom\n");
    // The script block counts as well, hence three blocks. The substring runs up to and including
    // the newline.
    EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) + 1 - at), "preflight:3 blocks,0 to skip\n");
    EXPECT_EQ(r.out.find("preflight:", at + 1), std::string::npos);
    // Equal positions mean the text occurs no more than once, so the check's own opening of mtd4
    // must not print it.
    EXPECT_EQ(r.out.find("open mtd:"), r.out.rfind("open mtd:")) << "the check opens quietly";
}

// The test holds the lock as a first install would: a second one changes
// nothing; -I, -i and -x take no lock.
TEST(Preflight, OneInstallAtATime)
{
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    sim_add_keypad();
    sim_add_process(4321, {"/usr/bin/player"});
    std::string image = make_rom(rom_spec{}, {nand_block(5000), emmc_block()});
    // Points this process at the device's root, so that the lock taken next is the one the
    // installer will try.
    sim_use_root(d.root());
    plat_fd first(plat_lock_file("/run/brantle.lock"));
    ASSERT_GE(first.get(), 0);
    sim_clear_events();
    // Taken with the lock already held, so that nothing the locking leaves behind counts as a
    // change.
    std::string before = d.snapshot();
    run_result second = d.install(image, {"-q"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "failed to lock /run/brantle.lock,another install is running\n");
    EXPECT_TRUE(same_bytes(d.snapshot(), before));
    // Stricter than for a refused image: the log must be empty.
    EXPECT_EQ(sim_events(), std::vector<std::string>{});
    for (const char *command : {"-I", "-i", "-x"}) {
        run_result r = d.brantle_sim({command, "image.rom"});
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    }
    // The same image installs once the lock is given up, so the lock alone was the reason for the
    // refusal.
    first.reset();
    run_result after = d.install(image);
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(env_entries(), ENV_AFTER);
}
