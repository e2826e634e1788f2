// The check before anything changes: an image with a block that cannot be
// installed is refused with one line naming it, and leaves every partition,
// the environment and every process as they were; with -s the block is
// skipped unopened. One install at a time.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/checksum.h"
#include "install/install_fixture.h"
#include "platform/platform.h"
#include "support/sdk_stream.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x20000,0xc0000\n"
    "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mtd7 nor size=0x80000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x100000 sector=512\n";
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
std::string emmc_block(uint32_t id = 2) { return packed_block(pattern(70000, 3), ROM_BLK_T_EMMC_RAW, id, "data"); }
std::string nand_block(size_t n, uint32_t cypher = ROM_BLK_CT_NONE, uint32_t check = 0)
{
    return packed_block(pattern(n, 1), ROM_BLK_T_NAND_RAW, 4, "kernel", cypher, check);
}

// The offset of block n's header in a ROM image.
size_t block_at(const std::string &image, int n)
{
    size_t offset = HEADER_SIZE;
    for (int k = 0; k < n; k++)
        offset += get_be32(image, offset + BLK_FIELD(total));
    return offset;
}

// The image with bytes of block n's payload, from at on, replaced.
std::string with_payload(std::string image, int n, size_t at, const std::string &bytes)
{
    image.replace(block_at(image, n) + HEADER_SIZE + at, bytes.size(), bytes);
    return image;
}

// A header word changed and the header resealed: block n, or the ROM
// header for n -1.
std::string with_word(std::string image, int n, size_t field, uint32_t value)
{
    size_t header = n < 0 ? 0 : block_at(image, n);
    put_be32(image, header + field, value);
    reseal_header(image, header);
    return image;
}

// The refusal of a payload whose check fails, with the value the check
// computes over the stored bytes.
std::string bad_verify_line(const std::string &image, int n, const char *name)
{
    size_t at = block_at(image, n);
    std::string payload = image.substr(at + HEADER_SIZE, get_be32(image, at + BLK_FIELD(length)));
    uint32_t flags = get_be32(image, at + BLK_FIELD(flags));
    uint32_t value = check_kind(flags) == BLK_CHECK_CRC ? crc32(0, payload.data(), uint32_t(payload.size()))
                                                        : sum32(0, payload.data(), uint32_t(payload.size()));
    return strf("failed to check blk %d,bad verify,0x%08x!=0x%08x,%s\n", n, value,
                get_be32(image, at + BLK_FIELD(verify)), name);
}

// A line of /proc/self/mountinfo, with an optional field before the separator.
std::string mount_line(const char *device, const char *mount_point, const char *fstype, const char *source)
{
    return strf("36 25 %s / %s rw,relatime shared:1 - %s %s rw\n", device, mount_point, fstype, source);
}

std::string kernel_copy(size_t n) { return packed_block(pattern(n, 5), ROM_BLK_T_NOR_RAW, 7, "kernel"); }

// A device with a process and the keypad files, so that the kill passes and
// the watchdog show in events.log.
struct running_device : device {
    explicit running_device(const std::string &more_layout = "") : device(LAYOUT + more_layout)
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


// Two blocks whose ROM header was resealed to the first only: a cut
// download that claims to be whole.
std::string cut_and_resealed(const std::string &two_blocks)
{
    std::string image = two_blocks.substr(0, block_at(two_blocks, 1));
    return with_word(image, -1, ROM_FIELD(length), uint32_t(image.size() - HEADER_SIZE));
}

// Bytes behind the last block that the ROM header counts in its length.
std::string length_beyond_walk(const std::string &two_blocks, size_t extra)
{
    std::string image = two_blocks + std::string(extra, '\0');
    return with_word(image, -1, ROM_FIELD(length), uint32_t(image.size() - HEADER_SIZE));
}

} // namespace

// Every refusal of the preflight: one line naming the block (or the ROM
// header) and the reason, status 1, and every partition, the environment
// and every process as they were.
TEST(Preflight, RefusedImageChangesNothing)
{
    const std::string TWO_BLOCKS = make_rom(rom_fields{}, {nor_block(5000), emmc_block()});
    const std::string NAND_CRC = make_rom(rom_fields{}, {emmc_block(), nand_block(5000, ROM_BLK_CT_NONE, BLK_CHECK_CRC)});
    const std::string NAND_SUM = make_rom(rom_fields{}, {nand_block(5000, ROM_BLK_CT_CYPHER1, BLK_CHECK_CHECKSUM)});
    struct {
        const char *what;
        std::string image;
        std::vector<std::string> args;
        std::string line;   // the last line, and the only one unless more is set
        bool more;
        std::vector<std::string> env = ENV_BEFORE;
        std::vector<std::pair<std::string, std::string>> files = {}; // in the device's tree
        std::string layout = "";                                      // partitions beside LAYOUT's
        std::string sound = ""; // one the same device takes with the same options; TWO_BLOCKS when empty
    } cases[] = {
        {"a bad header CRC", [&] {
             std::string image = TWO_BLOCKS;
             image[block_at(image, 1) + BLK_FIELD(version) + 3] ^= 1;
             return image;
         }(), {}, "failed to check blk 1,bad hcrc,data\n", false},
        {"a bad block magic", with_word(TWO_BLOCKS, 0, BLK_FIELD(magic), BLK_MAGIC ^ 0x100), {},
         "failed to check blk 0,bad magic,rootfs\n", false},
        {"a type that is never installed", make_rom(rom_fields{}, {packed_block("x", ROM_BLK_T_BIN, 5, "bin")}), {},
         "failed to check blk 0,type 1 is not installed,bin\n", false},
        {"a partition whose erase size reads as 0", make_rom(rom_fields{}, {nor_block(100, 6, "six")}), {},
         "failed to check blk 0,unusable geometry,erasesize=0,writesize=1,/dev/mtd6,six\n", false, ENV_BEFORE, {},
         "mtd6 nor size=0x20000 erasesize=0x10000 info_erasesize=0\n"},
        {"a NAND partition that cannot tell its bad blocks", make_rom(rom_fields{}, {nor_block(100, 6, "six")}), {},
         "failed to check blk 0,bad block query failed at 0x00000000,/dev/mtd6,six\n", false, ENV_BEFORE, {},
         "mtd6 nand size=0x40000 erasesize=0x20000 badblock_query=unsupported\n"},
        {"a total less than hsize + length: the next header would lie in the payload",
         with_word(TWO_BLOCKS, 0, BLK_FIELD(total), HEADER_SIZE + 1008), {},
         "failed to check blk 0,total 1136 less than hsize 128 + length 5000,the next header lies in the payload,rootfs\n",
         false},
        {"the same with -s and -f force", with_word(TWO_BLOCKS, 0, BLK_FIELD(total), HEADER_SIZE + 1008),
         {"-s", "-f", "force"},
         "failed to check blk 0,total 1136 less than hsize 128 + length 5000,the next header lies in the payload,rootfs\n",
         false},
        {"a total of 0, which would keep the walk in place", with_word(TWO_BLOCKS, 1, BLK_FIELD(total), 0), {"-s"},
         "failed to check blk 1,bad total,the walk cannot go on,data\n", false},
        {"a file shorter than its ROM header says", TWO_BLOCKS.substr(0, TWO_BLOCKS.size() - 1), {},
         strf("failed to execute rom,image cut short,%zu<%zu bytes,image.rom\n", TWO_BLOCKS.size() - 1,
              TWO_BLOCKS.size()), false},
        {"a block that ends beyond the ROM header's length",
         with_word(TWO_BLOCKS, -1, ROM_FIELD(length), uint32_t(block_at(TWO_BLOCKS, 1)) + 16 - HEADER_SIZE), {},
         strf("failed to check blk 1,ends at %zu,beyond the rom header's hsize + length %zu,data\n",
              TWO_BLOCKS.size(), block_at(TWO_BLOCKS, 1) + 16), false},
        {"a block header behind the ROM header's length",
         with_word(TWO_BLOCKS + nor_block(100), -1, ROM_FIELD(blocks), 3), {},
         strf("failed to check blk 2,starts at %zu,beyond the rom header's hsize + length %zu,rootfs\n",
              TWO_BLOCKS.size(), TWO_BLOCKS.size()), false},
        {"a walk that ends short of the ROM header's length", length_beyond_walk(TWO_BLOCKS, 64), {},
         strf("failed to check rom,the walk ends at %zu,its header says %zu\n", TWO_BLOCKS.size(),
              TWO_BLOCKS.size() + 64), false},
        {"a cut image whose ROM header was resealed to the shorter length", cut_and_resealed(TWO_BLOCKS), {"-s"},
         "failed to check rom,the walk finds 1 blocks,its header says 2\n", false},
        {"more blocks than the ROM header says", with_word(TWO_BLOCKS, -1, ROM_FIELD(blocks), 1), {},
         "failed to check rom,the walk finds 2 blocks,its header says 1\n", false},
        {"a crc32 payload check that fails, without -f crc", with_payload(NAND_CRC, 1, 10, "x"), {},
         bad_verify_line(with_payload(NAND_CRC, 1, 10, "x"), 1, "kernel"), false},
        {"a crc32 payload check that fails, with -f checksum", with_payload(NAND_CRC, 1, 4999, "x"),
         {"-f", "checksum"}, bad_verify_line(with_payload(NAND_CRC, 1, 4999, "x"), 1, "kernel"), false},
        {"a sum32 check of an LZMA payload that fails", with_payload(NAND_SUM, 0, 100, "x"), {},
         bad_verify_line(with_payload(NAND_SUM, 0, 100, "x"), 0, "kernel"), false},
        {"a backup block larger than its backup partition", make_rom(rom_fields{}, {kernel_copy(0x40001)}), {},
         "failed to check blk 0 for backup,too large,262145 bytes for 262144 bytes of /dev/mtd5,kernel\n",
         false, {"bootcmd=run boot", "fwup_bk_kernel=1"}, {}, "", make_rom(rom_fields{}, {kernel_copy(5000)})},
        {"a NAND partition mounted by its block node, a blank in the mount point",
         make_rom(rom_fields{}, {nand_block(5000)}), {},
         "failed to check blk 0,/dev/mtd4 is mounted on /mnt/my data,kernel\n", false, ENV_BEFORE,
         {{"proc/self/mountinfo", mount_line("31:4", "/mnt/my\\040data", "jffs2", "/dev/mtdblock4")}}},
        {"the root file system's own partition, shown as /dev/root",
         make_rom(rom_fields{}, {emmc_block(), nor_block(100)}), {},
         "failed to check blk 1,/dev/mtd5 is mounted on /,rootfs\n", false, ENV_BEFORE,
         {{"proc/self/mountinfo", mount_line("0:21", "/proc", "proc", "proc") +
                                      mount_line("31:5", "/", "squashfs", "/dev/root")}}, "", make_rom(rom_fields{}, {nand_block(5000)})},
        {"a JFFS2 mounted by its MTD name", make_rom(rom_fields{}, {nor_block(100)}), {},
         "failed to check blk 0,/dev/mtd5 is mounted on /var,rootfs\n", false, ENV_BEFORE,
         {{"proc/self/mountinfo", mount_line("0:30", "/var", "jffs2", "mtd5")}}, "", make_rom(rom_fields{}, {nand_block(5000)})},
        {"a UBIFS in use on the UBI device the partition is attached to",
         make_rom(rom_fields{}, {nand_block(5000)}), {},
         "failed to check blk 0,/dev/mtd4 is mounted on /data,kernel\n", false, ENV_BEFORE,
         {{"proc/self/mountinfo", mount_line("0:19", "/data", "ubifs", "ubi0:data")},
          {"sys/class/ubi/ubi0/mtd_num", "4\n"}, {"sys/class/ubi/ubi0_0/name", "data\n"}}},
        {"a partition attached to UBI, nothing mounted", make_rom(rom_fields{}, {nand_block(5000)}), {},
         "failed to check blk 0,/dev/mtd4 is attached to ubi1,kernel\n", false, ENV_BEFORE,
         {{"sys/class/ubi/ubi0/mtd_num", "5\n"}, {"sys/class/ubi/ubi1/mtd_num", "4\n"}}, "",
         make_rom(rom_fields{}, {emmc_block()})},
        {"a mounted eMMC partition", make_rom(rom_fields{}, {emmc_block()}), {},
         "failed to check blk 0,/dev/block/mmcblk0p2 is mounted on /media/card,data\n", false, ENV_BEFORE,
         {{"proc/self/mountinfo", mount_line("179:2", "/media/card", "ext4", "/dev/mmcblk0p2")}}, "", make_rom(rom_fields{}, {nand_block(5000)})},
        {"the root file system on eMMC, shown as /dev/root", make_rom(rom_fields{}, {emmc_block()}), {},
         "failed to check blk 0,/dev/block/mmcblk0p2 is mounted on /,data\n", false, ENV_BEFORE,
         {{"proc/self/mountinfo", mount_line("179:2", "/", "ext4", "/dev/root")}}, "", make_rom(rom_fields{}, {nand_block(5000)})},
        {"an eMMC partition that cannot be made writable",
         make_rom(rom_fields{}, {nor_block(100), emmc_block(3)}), {},
         "failed to BLKROSET mtd Permission denied\n"
         "failed to check blk 1,geometry query failed,/dev/block/mmcblk0p3,data\n", false, ENV_BEFORE, {},
         "mmcblk0p3 emmc size=0x100000 readonly=1\n"},
        {"the third block targets a missing partition",
         make_rom(rom_fields{}, {nor_block(5000), emmc_block(), nor_block(100, 9, "third")}), {},
         "failed to check blk 2,cannot open /dev/mtd9,No such file or directory,third\n", false},
        {"a payload larger than its partition",
         make_rom(rom_fields{}, {emmc_block(), nor_block(0x40001)}), {},
         "failed to check blk 1,too large,262145 bytes for 262144 bytes of /dev/mtd5,rootfs\n", false},
        {"a payload larger than the good blocks of a NAND partition",
         make_rom(rom_fields{}, {nand_block(NAND_GOOD + 1), emmc_block()}), {},
         strf("failed to check blk 0,too large,%zu bytes for %zu bytes in good blocks of /dev/mtd4,kernel\n",
              NAND_GOOD + 2048, NAND_GOOD), false},
        {"an LZMA payload that decodes larger than the good blocks",
         make_rom(rom_fields{}, {nand_block(NAND_GOOD + 1, ROM_BLK_CT_CYPHER1)}), {},
         strf("failed to check blk 0,too large,%zu bytes for %zu bytes in good blocks of /dev/mtd4,kernel\n",
              NAND_GOOD + 2048, NAND_GOOD), false},
        {"an LZMA properties byte the decoder refuses",
         with_payload(make_rom(rom_fields{}, {emmc_block(), nand_block(5000, ROM_BLK_CT_CYPHER1)}), 1, 0, "\xff"),
         {}, "failed to check blk 1,lzma properties refused,kernel\n", false},
        {"an LZMA stream that declares no size",
         with_payload(make_rom(rom_fields{}, {nand_block(5000, ROM_BLK_CT_CYPHER1)}), 0, 5, std::string(8, '\xff')),
         {}, "failed to check blk 0,lzma stream declares no size,kernel\n", false},
        {"an LZMA dictionary larger than the decoder takes",
         with_payload(make_rom(rom_fields{}, {nand_block(5000, ROM_BLK_CT_CYPHER1)}), 0, 1,
                      std::string("\x00\x00\x00\x08" "\x00\x00\x00\x08\x00\x00\x00\x00", 12)),
         {}, "failed to check blk 0,lzma dictionary too large,kernel\n", false},
        {"a cypher without a reader",
         [] {
             std::string image = make_rom(rom_fields{}, {nor_block(100)});
             put_be32(image, HEADER_SIZE + BLK_FIELD(cypher), 5);
             reseal_header(image, HEADER_SIZE);
             return image;
         }(),
         {}, "failed to check blk 0,unknown cypher 5,rootfs\n", false},
    };
    for (auto &c : cases) {
        running_device d(c.layout);
        put_env(c.env);
        for (const auto &f : c.files)
            ASSERT_EQ(sim_put_file(f.first, f.second), 0);
        std::string before = d.snapshot();
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        run_result r = d.install(c.image, args);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        if (c.more)
            EXPECT_TRUE(r.out.size() > c.line.size() &&
                        r.out.compare(r.out.size() - c.line.size(), c.line.size(), c.line) == 0)
                << c.what << "\n" << r.out;
        else
            EXPECT_EQ(r.out, c.line) << c.what;
        EXPECT_TRUE(same_bytes(d.snapshot(), before)) << c.what;
        EXPECT_EQ(env_entries(), c.env) << c.what;
        std::vector<std::string> events = sim_events();
        EXPECT_FALSE(has(events, "kill 4321 15")) << c.what << ": every process keeps running";
        EXPECT_FALSE(has(events, "write /proc/keypad/watchdog 0")) << c.what;
        for (const char *emmc : {"mmcblk0p2", "mmcblk0p3"})
            EXPECT_FALSE(has(events, strf("blkroset %s 0", emmc))) << c.what << ": stays read-only";

        // Beside it, a sound image on the same device with the same options
        // installs: the refusal is the image's, not the device's.
        running_device fresh(c.layout);
        put_env(c.env);
        for (const auto &f : c.files)
            ASSERT_EQ(sim_put_file(f.first, f.second), 0);
        run_result sound = fresh.install(c.sound.empty() ? TWO_BLOCKS : c.sound, args);
        EXPECT_EQ(sound.status, 0) << c.what << ": the sound image\n" << sound.out;
    }
}

// A sound image: the kill passes, the watchdog "0", the install and the
// reboot sequence, in the order a standalone install makes them.
TEST(Preflight, SoundImageStopsTheDeviceOnlyAfterTheCheck)
{
    running_device d;
    run_result r = d.install(make_rom(rom_fields{}, {nand_block(NAND_GOOD), emmc_block()}), {"-q"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_bytes(d.part("mtd4", 0x20000), pattern(NAND_GOOD, 1).substr(0, 0x20000)));
    EXPECT_EQ(env_entries(), ENV_AFTER);
    const std::vector<std::string> stop = {
        "sync", "sleep 1", "write /proc/keypad/watchdog 0", "kill 4321 15", "usleep 10000",
        "kill 4321 9", "write /proc/keypad/watchdog 0", "write /proc/keypad/watchdog 0", "sync",
        "sleep 1", "write /proc/keypad/watchdog 0"};
    const std::vector<std::string> reboot = {
        "sync", "sleep 1", "write /proc/keypad/lcd_bklight 0", "usleep 500000",
        "write /proc/keypad/watchdog 201", "usleep 500000", "write /proc/keypad/watchdog 1",
        "sleep 60000"};
    std::vector<std::string> events = sim_events();
    ASSERT_GE(events.size(), stop.size() + reboot.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + long(stop.size())), stop);
    EXPECT_EQ(std::vector<std::string>(events.end() - long(reboot.size()), events.end()), reboot);
    std::vector<std::string> install(events.begin() + long(stop.size()), events.end() - long(reboot.size()));
    EXPECT_EQ(install, (std::vector<std::string>{"blkroset mmcblk0p2 0", "fsync mmcblk0p2"}))
        << "only the install's own events in between";
}

// The check asks the decoder's own rule: lc + lp above 4 (streams that
// liblzma refused) pass it and install.
TEST(Preflight, TakesTheLzmaPropertiesTheDecoderTakes)
{
    std::string data = pattern(70000, 4);
    block_fields b;
    b.id = 4;
    b.cypher = ROM_BLK_CT_CYPHER1;
    b.payload = sdk_lzma_stream(data, 4, 4, 0);
    ASSERT_EQ(uint8_t(b.payload.at(0)), 40);
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    run_result r = d.install(make_rom(rom_fields{}, {make_block(b)}));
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
    ASSERT_EQ(sim_poke("mtd5", 0, "old rootfs"), 0);
    std::string nand = pattern(5000, 1);
    std::string image = make_rom(rom_fields{}, {nor_block(0x40001), nand_block(5000),
                                              nor_block(10, 9, "gone"), emmc_block()});
    run_result r = d.install(image, {"-s"});
    EXPECT_EQ(r.status, 0) << r.out;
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
    std::string image = make_rom(rom_fields{}, {nand_block(5000), packed_block("echo", ROM_BLK_T_SCRIPT, 1, "s"),
                                              emmc_block()});
    device quiet(LAYOUT);
    put_env(ENV_BEFORE);
    EXPECT_EQ(quiet.install(image).out, "");
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    run_result r = d.install(image, {"-V"});
    EXPECT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("preflight:");
    EXPECT_EQ(r.out.substr(0, at), "execute rom:image.rom\n"
                                   "rom unsigned,no trusted keys in /etc/brantle/keys,image.rom\n");
    EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) + 1 - at), "preflight:3 blocks,0 to skip\n");
    EXPECT_EQ(r.out.find("preflight:", at + 1), std::string::npos);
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
    std::string image = make_rom(rom_fields{}, {nand_block(5000), emmc_block()});
    sim_use_root(d.root());
    plat_fd first(plat_lock_file("/run/brantle.lock"));
    ASSERT_GE(first.get(), 0);
    sim_clear_events();
    std::string before = d.snapshot();
    run_result second = d.install(image, {"-q"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "failed to lock /run/brantle.lock,another install is running\n");
    EXPECT_TRUE(same_bytes(d.snapshot(), before));
    EXPECT_EQ(sim_events(), std::vector<std::string>{});
    for (const char *command : {"-I", "-i", "-x"}) {
        run_result r = d.brantle_sim({command, "image.rom"});
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    }
    first.reset();
    run_result after = d.install(image);
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(env_entries(), ENV_AFTER);
}

namespace {

run_result pack(const device &d, std::vector<std::string> args)
{
    args.insert(args.begin(), BRANTLE_PACK_EXE);
    return run_program(args, d.dir.path);
}

} // namespace

// What brantle-pack (and the packing library under it) writes passes the
// walk's wholeness and every payload check: odd lengths, every cypher,
// both checks, and the image scrambled as a whole.
TEST(Preflight, ImagesTheBuildersWritePass)
{
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    const struct {
        const char *file;
        size_t length;
        std::vector<std::string> args;
    } blocks[] = {
        {"one", 1, {"--type", "nand-raw", "--id", "4", "--check", "crc"}},
        {"lzma", 70001, {"--type", "nor", "--id", "5", "--cypher", "cypher1", "--check", "checksum"}},
        {"c3", 4097, {"--type", "emmc", "--id", "2", "--cypher", "cypher3", "--check", "crc"}},
        {"c4", 333, {"--type", "script", "--id", "1", "--cypher", "cypher4", "--check", "checksum"}},
        {"none", 0, {"--type", "none", "--id", "9"}},
    };
    ASSERT_EQ(pack(d, {"create", "fw.rom", "--dev-name", "board"}).status, 0);
    for (const auto &b : blocks) {
        write_file(d.dir.file(b.file), pattern(b.length, unsigned(b.length)));
        std::vector<std::string> args = {"add", "fw.rom", b.file};
        args.insert(args.end(), b.args.begin(), b.args.end());
        run_result r = pack(d, args);
        ASSERT_EQ(r.status, 0) << b.file << "\n" << r.out;
    }
    run_result plain = d.brantle_sim({"-e", "fw.rom", "-V"});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("preflight:5 blocks,0 to skip\n"), std::string::npos) << plain.out;
    ASSERT_EQ(pack(d, {"scramble", "fw.rom", "--cypher", "cypher4", "--format-version", "4"}).status, 0);
    run_result scrambled = d.brantle_sim({"-e", "fw.rom"});
    EXPECT_EQ(scrambled.status, 0) << scrambled.out;
    EXPECT_EQ(scrambled.out, "");
    EXPECT_TRUE(same_bytes(d.part("mtd5", 70001), pattern(70001, 70001)));
}
