// The walk over the blocks: damaged and cut images, -s, the backup passes
// and what the boot environment records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "install/install_fixture.h"

namespace {

// Builds firmware images in memory, damages chosen fields, installs them on a simulated device and
// compares exit status, output, partition contents and the boot environment afterwards. A block's
// id selects its partition, so id 5 lands on mtd5, while ids 7 and 8 are also the sources of the
// backup copies on 5 and 6. The tests tell apart three endings: refused before anything changed,
// stopped after writing began, and finished with the request variables reset. The device has to
// exist before put_env or sim_poke fills it, and both come before the install.
const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd5 nor size=0x20000 erasesize=0x10000\n"
    "mtd6 nor size=0x20000 erasesize=0x10000\n"
    "mtd7 nor size=0x20000 erasesize=0x10000\n"
    "mtd8 nor size=0x20000 erasesize=0x10000\n"
    "mmcblk0p2 emmc size=0x100000\n";

const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot", "fwup_mode=1"};
// fwup_install=1 marks an install that stopped after it had begun to change partitions; a refusal
// by the checks beforehand must leave ENV_BEFORE instead.
const std::vector<std::string> ENV_STOPPED = {"bootcmd=run boot", "fwup_mode=1", "fwup_install=1"};
// A finished install drops fwup_mode and writes these four variables as 0, even when none of them
// was there before.
const std::vector<std::string> ENV_DONE = {"bootcmd=run boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                           "fwup_bk=0", "fwup_install=0"};

std::string nor_block(const std::string &payload, uint32_t id, uint32_t check = 0)
{
    return packed_block(payload, ROM_BLK_T_NOR_RAW, id, strf("b%u", id), ROM_BLK_CT_NONE, check);
}

// Compares only the first payload.size() bytes; a test that cares about what follows has to read
// the whole partition.
bool holds(const device &d, const char *part, const std::string &payload)
{
    return d.part(part, payload.size()) == payload;
}

} // namespace

// A block that is not what its header or checksum says is refused before
// anything is changed: nothing erased, nothing written, not even the blocks
// before it. The payload's own check is made whether -f asks for checks or
// not. -f force installs it anyway; -s passes over it unopened.
TEST(Walk, DamagedBlocksAreRefusedUnlessForced)
{
    std::string good = pattern(3000, 1), damaged_payload = pattern(3000, 2);
    enum damage { HCRC, VERIFY, MAGIC };
    struct {
        const char *what;
        damage how;
        std::vector<std::string> args;
        int status;
        bool damaged_installed, next_installed;
        std::string line;
    } cases[] = {
        {"bad header CRC", HCRC, {}, 1, false, false, "failed to check blk 1,bad hcrc,b6\n"},
        {"bad header CRC, -f force", HCRC, {"-f", "force"}, 0, true, true, ""},
        {"bad header CRC, -s", HCRC, {"-s"}, 0, false, true, "!!!!!!<<<skip 1 bad block>>>!!!!!!\n"},
        {"bad magic", MAGIC, {}, 1, false, false, "failed to check blk 1,bad magic,b6\n"},
        {"bad payload", VERIFY, {}, 1, false, false, "failed to check blk 1,bad verify,0x"},
        {"bad payload, -f crc", VERIFY, {"-f", "crc"}, 1, false, false, "failed to check blk 1,bad verify,0x"},
        {"bad payload, -f force", VERIFY, {"-f", "force"}, 0, true, true,
         ",installed as -f force asks,b6\n"},
        {"bad payload, -f checksum,force", VERIFY, {"-f", "checksum,force"}, 0, true, true,
         ",installed as -f force asks,b6\n"},
        {"bad payload, -s", VERIFY, {"-s"}, 0, false, true, "!!!!!!<<<skip 1 bad block>>>!!!!!!\n"},
    };
    for (auto &c : cases) {
        device d(LAYOUT);
        put_env(ENV_BEFORE);
        std::string block = nor_block(damaged_payload, 6, BLK_CHECK_CRC);
        if (c.how == HCRC)
            block[BLK_FIELD(version) + 5] ^= 1; // one bit flipped, CRC as it was
        if (c.how == MAGIC) {
            put_be32(block, BLK_FIELD(magic), BLK_MAGIC ^ 1);
            reseal_header(block, 0);
        }
        if (c.how == VERIFY)
            block[HEADER_SIZE + 5] ^= 1;
        std::string image = make_rom(rom_fields{}, {nor_block(good, 5), block, nor_block(good, 7)});
        run_result r = d.install(image, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_EQ(holds(d, "mtd5", good), c.status == 0) << c.what;
        std::string mtd6 = d.part("mtd6", 0x20000), stored = damaged_payload;
        if (c.how == VERIFY)
            stored[5] ^= 1;
        if (c.damaged_installed)
            EXPECT_TRUE(same_bytes(mtd6.substr(0, stored.size()), stored)) << c.what;
        else
            EXPECT_TRUE(same_bytes(mtd6, erased(0x20000))) << c.what << ": never erased or written";
        EXPECT_EQ(holds(d, "mtd7", good), c.next_installed) << c.what;
        EXPECT_EQ(env_entries(), c.status ? ENV_BEFORE : ENV_DONE) << c.what;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
    }
}

// A download cut short, a payload that ends before its length, a header
// larger than the walk accepts and a total that would not move the walk on.
TEST(Walk, ImagesThatEndTooEarlyOrWalkInPlace)
{
    std::string a = pattern(3000, 3), b = pattern(5000, 4);
    std::string whole = make_rom(rom_fields{}, {nor_block(a, 5), nor_block(b, 6)});
    std::string short_payload = whole.substr(0, whole.size() - 1000);
    put_be32(short_payload, ROM_FIELD(length), uint32_t(short_payload.size() - HEADER_SIZE));
    reseal_header(short_payload, 0);
    std::string big_header = whole;
    size_t second = HEADER_SIZE + nor_block(a, 5).size();
    put_be32(big_header, second + BLK_FIELD(hsize), 200);
    reseal_header(big_header, second);
    std::string zero_total = whole;
    put_be32(zero_total, second + BLK_FIELD(total), 0);
    reseal_header(zero_total, second);
    struct {
        const char *what;
        std::string image;
        int status;
        bool first_installed;
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {"cut at a block boundary", whole.substr(0, second), 1, false, ENV_BEFORE,
         strf("failed to execute rom,image cut short,%zu<%zu bytes,image.rom\n", second, whole.size())},
        {"cut inside a payload", whole.substr(0, whole.size() - 1), 1, false, ENV_BEFORE,
         strf("failed to execute rom,image cut short,%zu<%zu bytes,image.rom\n", whole.size() - 1,
              whole.size())},
        {"a payload that ends before its length", short_payload, 1, false, ENV_BEFORE,
         "failed to check blk 1,ends at 8400,beyond the rom header's hsize + length 7400,b6\n"},
        {"a header of 200 bytes is passed over", big_header, 0, true, ENV_DONE,
         "suck ,invalid blk header size,200\n"},
        {"a total of 0", zero_total, 1, false, ENV_BEFORE,
         "failed to check blk 1,bad total,the walk cannot go on,b6\n"},
    };
    for (auto &c : cases) {
        device d(LAYOUT);
        put_env(ENV_BEFORE);
        std::string before = d.snapshot();
        run_result r = d.install(c.image);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(env_entries(), c.env) << c.what;
        if (c.first_installed)
            EXPECT_TRUE(holds(d, "mtd5", a)) << c.what;
        else
            EXPECT_TRUE(d.snapshot() == before) << c.what << ": nothing changed";
    }
}

// With -s the walk goes on past a failed block; when that block had already
// erased or written its partition, the install still ends as failed: no
// backup over the old copies, no reset, status 1.
TEST(Walk, SkippingNeverFinishesABrokenUpdate)
{
    device d(std::string(ENV_LAYOUT_LINE) + "mtd5 nor size=0x20000 erasesize=0x10000\n"
             "mtd6 nor size=0x20000 erasesize=0x10000 write_fail=0x100\n"
             "mtd7 nor size=0x20000 erasesize=0x10000\n");
    put_env({"bootcmd=run boot", "fwup_bk_kernel=1"});
    std::string old_backup = pattern(100, 9);
    sim_poke("mtd5", 0, old_backup);
    std::string image = make_rom(rom_fields{}, {nor_block(pattern(3000, 1), 6), nor_block(pattern(3000, 2), 7)});
    run_result r = d.install(image, {"-s"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("!!!!!!<<<skip 0 bad block>>>!!!!!!\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(
        "failed to execute rom,blk 0 was skipped after its partition was changed\n")) << r.out;
    EXPECT_TRUE(holds(d, "mtd7", pattern(3000, 2))) << "the walk went on";
    EXPECT_TRUE(holds(d, "mtd5", old_backup)) << "no backup pass";
    EXPECT_EQ(env_entries(), (std::vector<std::string>{"bootcmd=run boot", "fwup_bk_kernel=1",
                                                        "fwup_install=1"}));
}

// The backup passes copy the last blocks with id 7 and 8 onto partitions 5
// and 6; a request is cleared only when its copy was made.
TEST(Walk, BackupPasses)
{
    std::string k1 = pattern(3000, 1), k2 = pattern(4000, 2), rfs = pattern(5000, 3);
    const std::vector<std::string> asked = {"bootcmd=run boot", "fwup_bk_kernel=1", "fwup_bk_rfs=1"};
    struct {
        const char *what;
        std::vector<std::string> blocks;
        std::vector<std::string> args;
        const char *layout_extra;
        std::vector<std::string> env;
        bool kernel_copied, rfs_copied;
        std::string line;
    } cases[] = {
        {"both, the later kernel block wins", {nor_block(k1, 7), nor_block(rfs, 8), nor_block(k2, 7)},
         {}, "", ENV_DONE, true, true,
         "kernel backup start\nkernel backup end\nrfs backup start.\nrfs backup end.\n"},
        {"no rfs block", {nor_block(k1, 7)}, {}, "",
         {"bootcmd=run boot", "fwup_bk_rfs=1", "fwup_bk_kernel=0", "fwup_bk=0", "fwup_install=0"},
         true, false, "rfs backup skipped,no block with id 8.\n"},
        {"-o deselects partition 6", {nor_block(k1, 7), nor_block(rfs, 8)}, {"-o", "5,7,8"}, "",
         {"bootcmd=run boot", "fwup_bk_rfs=1", "fwup_bk_kernel=0", "fwup_bk=0", "fwup_install=0"},
         true, false, ""},
        {"the kernel backup fails", {nor_block(k1, 7), nor_block(rfs, 8)}, {}, " write_fail=0x10",
         {"bootcmd=run boot", "fwup_bk_kernel=1", "fwup_bk_rfs=0", "fwup_bk=0", "fwup_install=0"},
         false, true, "kernel backup start\nfailed to write,Input/output error\nfailed to mtd write,"},
    };
    for (auto &c : cases) {
        std::string layout = std::string(ENV_LAYOUT_LINE) +
                             "mtd5 nor size=0x20000 erasesize=0x10000" + c.layout_extra + "\n"
                             "mtd6 nor size=0x20000 erasesize=0x10000\n"
                             "mtd7 nor size=0x20000 erasesize=0x10000\n"
                             "mtd8 nor size=0x20000 erasesize=0x10000\n";
        device d(layout);
        put_env(asked);
        run_result r = d.install(make_rom(rom_fields{}, c.blocks), c.args);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        std::string kernel = c.blocks.size() == 3 ? k2 : k1;
        EXPECT_TRUE(holds(d, "mtd7", kernel)) << c.what;
        EXPECT_EQ(holds(d, "mtd5", kernel), c.kernel_copied) << c.what;
        EXPECT_EQ(holds(d, "mtd6", rfs), c.rfs_copied) << c.what;
        EXPECT_EQ(env_entries(), c.env) << c.what;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
    }
}

// A backup pass copies only a block the preflight checked onto the backup
// partition and passed: never one the walk skipped, never one too large for
// the backup partition. With -s the install goes on without that copy and
// the request stands; without -s the install is refused before anything
// changes.
TEST(Walk, BackupPassesCopyOnlyWhatThePreflightPassed)
{
    std::string old_backup = pattern(100, 9), rfs = pattern(5000, 3);
    std::string damaged = nor_block(pattern(3000, 1), 7, BLK_CHECK_CRC);
    damaged[HEADER_SIZE + 7] ^= 1;
    const std::string mtd5 = "mtd5 nor size=0x10000 erasesize=0x10000\n";
    const std::string others = "mtd7 nor size=0x20000 erasesize=0x10000\nmtd8 nor size=0x20000 erasesize=0x10000\n";
    struct {
        const char *what;
        std::string kernel_block, layout;
        std::vector<std::string> args;
        int status;
        bool walk_installs; // the kernel block onto mtd7
        std::string line;
    } cases[] = {
        {"a damaged kernel block, -s", damaged, mtd5 + others, {"-s"}, 0, false,
         "!!!!!!<<<skip 0 bad block>>>!!!!!!\nkernel backup skipped,its block did not pass the check\n"},
        {"a kernel block larger than the backup partition, -s", nor_block(pattern(0x10001, 1), 7),
         mtd5 + others, {"-s"}, 0, true,
         "failed to check blk 0 for backup,too large,65537 bytes for 65536 bytes of /dev/mtd5,b7\n"},
        {"no backup partition, -s", nor_block(pattern(3000, 1), 7), others, {"-s"}, 0, true,
         "failed to check blk 0 for backup,cannot open /dev/mtd5,No such file or directory,b7\n"},
        {"a kernel block larger than the backup partition", nor_block(pattern(0x10001, 1), 7),
         mtd5 + others, {}, 1, false,
         "failed to check blk 0 for backup,too large,65537 bytes for 65536 bytes of /dev/mtd5,b7\n"},
    };
    const std::vector<std::string> asked = {"bootcmd=run boot", "fwup_bk_kernel=1"};
    for (auto &c : cases) {
        device d(std::string(ENV_LAYOUT_LINE) + c.layout);
        put_env(asked);
        if (c.layout.find("mtd5") != std::string::npos)
            sim_poke("mtd5", 0, old_backup);
        std::string before = d.snapshot();
        std::string image = make_rom(rom_fields{}, {c.kernel_block, nor_block(rfs, 8)});
        run_result r = d.install(image, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        if (c.status) {
            EXPECT_TRUE(same_bytes(d.snapshot(), before)) << c.what << ": nothing changed";
            EXPECT_EQ(env_entries(), asked) << c.what;
            continue;
        }
        std::string kernel = c.kernel_block.substr(HEADER_SIZE, get_be32(c.kernel_block, BLK_FIELD(length)));
        EXPECT_EQ(holds(d, "mtd7", kernel), c.walk_installs) << c.what;
        EXPECT_TRUE(holds(d, "mtd8", rfs)) << c.what;
        if (c.layout.find("mtd5") != std::string::npos) {
            EXPECT_TRUE(same_bytes(d.part("mtd5", 0x10000), old_backup + erased(0x10000 - old_backup.size())))
                << c.what << ": the backup partition keeps its old copy";
        }
        EXPECT_EQ(env_entries(), (std::vector<std::string>{"bootcmd=run boot", "fwup_bk_kernel=1", "fwup_bk_rfs=0",
                                                            "fwup_bk=0", "fwup_install=0"}))
            << c.what << ": the request stands";
    }
}

// A kernel block that the preflight passed but whose install then failed
// before its partition changed (its simulation file cannot be made) is
// not copied by the backup pass either.
TEST(Walk, ABackupPassNeverCopiesABlockTheWalkFailed)
{
    device d(LAYOUT);
    put_env({"bootcmd=run boot", "fwup_bk_kernel=1"});
    std::filesystem::create_directory(d.dir.file("fake-mtd7-b7"));
    run_result r = d.install(make_rom(rom_fields{}, {nor_block(pattern(3000, 1), 7)}), {"-m", "-s"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("!!!!!!<<<skip 0 bad block>>>!!!!!!\nkernel backup skipped,"), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(d.dir.file("fake-mtd5-b7"))) << r.out;
}

// The environment: other variables kept, the reset applied at the end and
// readable by U-Boot's own tools through the fw_env.config of the device
// folder.
TEST(Walk, TheEnvironmentBeforeAndAfter)
{
    device d(LAYOUT);
    put_env({"bootcmd=run boot", "bootargs=console=ttyS0", "BOOTMODE=update", "fwup_mode=1"});
    run_result r = d.install(make_rom(rom_fields{}, {nor_block("x", 5)}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(env_entries(), (std::vector<std::string>{"bootcmd=run boot", "bootargs=console=ttyS0",
                                                        "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                                        "fwup_bk=0", "fwup_install=0"}));
    std::string config = d.root() + "/fw_env.config";
    EXPECT_EQ(read_file(config), std::filesystem::canonical(d.root() + "/dev/mtd3").string() +
                                     " 0x0 0x1000\n");
    run_result printenv = run_program({"/usr/bin/fw_printenv", "-c", config});
    if (printenv.status != 127) { // fw_printenv lists in name order
        EXPECT_EQ(printenv.out, "bootargs=console=ttyS0\nbootcmd=run boot\nfwup_bk=0\n"
                                "fwup_bk_kernel=0\nfwup_bk_rfs=0\nfwup_install=0\n") << printenv.err;
    }
}

// An environment the install cannot record in is said once, with its
// reason, and the install goes on and succeeds: a blank or damaged one is
// left as it was, a missing partition is not made.
TEST(Walk, AnEnvironmentThatCannotRecordIsSaidOnce)
{
    const std::string without_env = LAYOUT.substr(strlen(ENV_LAYOUT_LINE));
    struct {
        const char *what;
        std::string layout;
        void (*prepare)();
        std::string line;
    } cases[] = {
        {"erased", LAYOUT, [] {},
         "boot env failed its crc,erased,left as it was,the update is not recorded\n"},
        {"damaged", LAYOUT,
         [] {
             std::string env = env_image({"bootcmd=run boot", "fwup_bk_kernel=1"});
             env[100] ^= 1;
             sim_poke(ENV_PART, 0, env);
         },
         "boot env failed its crc,damaged,left as it was,the update is not recorded\n"},
        {"missing", without_env, [] {},
         "no boot environment,/dev/mtd3 does not exist,the update is not recorded\n"},
    };
    for (auto &c : cases) {
        device d(c.layout);
        c.prepare();
        std::string before = d.part(ENV_PART, 0x20000);
        std::string payload = pattern(3000, 5);
        for (const char *mode : {"", "-m"}) {
            std::vector<std::string> args;
            if (*mode)
                args.push_back(mode);
            run_result r = d.install(make_rom(rom_fields{}, {nor_block(payload, 5), nor_block(payload, 7)}), args);
            SCOPED_TRACE(std::string(c.what) + " " + mode);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, c.line);
        }
        EXPECT_TRUE(holds(d, "mtd5", payload) && holds(d, "mtd7", payload)) << c.what;
        EXPECT_TRUE(same_bytes(d.part(ENV_PART, 0x20000), before)) << c.what;
        EXPECT_EQ(std::filesystem::exists(d.root() + "/dev/mtd3"), c.layout == LAYOUT) << c.what;
    }
}

// An environment that cannot be read (a partition too small to hold it) is
// no bad CRC: each of the five steps says its own failure, none is passed
// over, and the install itself succeeds.
TEST(Walk, AnEnvironmentThatCannotBeReadIsNoBadCrc)
{
    device d(std::string("mtd3 nor size=0x800 erasesize=0x800 writesize=1\n") +
             "mtd5 nor size=0x20000 erasesize=0x10000\n");
    std::string payload = pattern(3000, 5);
    run_result r = d.install(make_rom(rom_fields{}, {nor_block(payload, 5)}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(holds(d, "mtd5", payload));
    EXPECT_EQ(r.out.find("crc"), std::string::npos) << r.out;
    size_t steps = 0;
    for (size_t at = r.out.find("failed to init env,"); at != std::string::npos;
         at = r.out.find("failed to init env,", at + 1))
        steps++;
    EXPECT_EQ(steps, 5u) << r.out;
}

// An LZMA payload is decoded from its own bytes only, and ends where its
// declared size says: a cut stream fails its block without a byte of the
// next block's header on the partition.
TEST(Walk, LzmaPayloadsEndWhereTheyShould)
{
    std::string source = pattern(100000, 6);
    std::string lzma = packed_block(source, ROM_BLK_T_NOR_RAW, 5, "k", ROM_BLK_CT_CYPHER1);
    uint32_t length = get_be32(lzma, BLK_FIELD(length));
    auto with = [&](uint32_t new_length, uint64_t declared) {
        std::string b = lzma;
        put_be32(b, BLK_FIELD(length), new_length);
        for (int i = 0; i < 8; i++)
            b[HEADER_SIZE + 5 + i] = char(declared >> (8 * i));
        reseal_header(b, 0);
        return b;
    };
    struct {
        const char *what;
        std::string block;
        int status;
        std::string landed;
        std::string line;
    } cases[] = {
        {"whole", lzma, 0, source, ""},
        {"cut 100 bytes short", with(length - 100, source.size()), 1, "",
         "decode EOF,but finished without mark!\n"},
        {"a declared size below the data", with(length, 70000), 0, source.substr(0, 70000), ""},
        {"a declared size of 0", with(length, 0), 0, "", ""},
    };
    for (auto &c : cases) {
        device d(LAYOUT);
        put_env(ENV_BEFORE);
        std::string next = nor_block(pattern(300, 7), 6);
        run_result r = d.install(make_rom(rom_fields{}, {c.block, next}));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        std::string part = d.part("mtd5", 0x20000);
        if (c.status == 0)
            EXPECT_TRUE(same_bytes(part, c.landed + erased(0x20000 - c.landed.size()))) << c.what;
        else
            EXPECT_EQ(part.find(next.substr(0, 16)), std::string::npos) << c.what;
        EXPECT_EQ(env_entries(), c.status ? ENV_STOPPED : ENV_DONE) << c.what;
    }
}
