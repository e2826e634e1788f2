// Signed images and the board identity on the emulated device: with a
// trusted key in /etc/brantle/keys, only an image with a good signature by
// it installs; every refusal is one line, status 1, and leaves every
// partition, the environment and every process as they were. An image
// changed between the check and the install fails the install.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/checksum.h"
#include "install/install_fixture.h"
#include "support/sdk_stream.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64\n"
    "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mtd7 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x100000 sector=512\n";

const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot", "fwup_bk_kernel=0"};
const std::vector<std::string> ENV_AFTER = {"bootcmd=run boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                            "fwup_bk=0", "fwup_install=0"};
const std::vector<std::string> ENV_FAILED = {"bootcmd=run boot", "fwup_bk_kernel=0", "fwup_install=1"};

const std::string NOR_DATA = pattern(70000, 2), NAND_DATA = pattern(150000, 1),
                  EMMC_DATA = pattern(30000, 3);

// Three blocks of three kinds: a NOR block with a crc32 check, an LZMA NAND
// block, a plain eMMC block.
std::string image_of(const rom_fields &rom = {}, const std::string &nor = NOR_DATA)
{
    return make_rom(rom, {packed_block(nor, ROM_BLK_T_NOR_RAW, 5, "rootfs", ROM_BLK_CT_NONE, BLK_CHECK_CRC),
                          packed_block(NAND_DATA, ROM_BLK_T_NAND_RAW, 4, "kernel", ROM_BLK_CT_CYPHER1),
                          packed_block(EMMC_DATA, ROM_BLK_T_EMMC_RAW, 2, "data")});
}

// Byte at of block n's payload changed, its crc32 (where it has one) and
// its header CRC made anew: an image that passes every check but its
// signature.
std::string resealed_change(std::string image, int n, size_t at)
{
    size_t blk = HEADER_SIZE;
    for (int k = 0; k < n; k++)
        blk += get_be32(image, blk + BLK_FIELD(total));
    size_t length = get_be32(image, blk + BLK_FIELD(length));
    image[blk + HEADER_SIZE + at] ^= 0x20;
    if (check_kind(get_be32(image, blk + BLK_FIELD(flags))) == BLK_CHECK_CRC)
        put_be32(image, blk + BLK_FIELD(verify), crc32(0, image.data() + blk + HEADER_SIZE, uint32_t(length)));
    reseal_header(image, blk);
    return image;
}

struct signed_device : device {
    std::string key_id, other_id;

    signed_device() : device(LAYOUT)
    {
        put_env(ENV_BEFORE);
        sim_add_keypad();
        sim_add_process(4321, {"/usr/bin/player"});
        key_id = keygen("release");
        other_id = keygen("other");
        sim_put_file("etc/brantle/keys/release.pub", read_file(dir.file("release.pub")));
        sim_clear_events();
    }

    run_result pack(std::vector<std::string> args) const
    {
        args.insert(args.begin(), BRANTLE_PACK_EXE);
        return run_program(args, dir.path);
    }

    // A key pair in the test's folder; its id.
    std::string keygen(const std::string &name) const
    {
        EXPECT_EQ(pack({"keygen", name}).status, 0);
        write_file(dir.file("id.rom"), image_of());
        pack({"sign", "id.rom", "--key", name + ".key"});
        std::string sig = read_file(dir.file("id.rom.sig"));
        return sig.substr(sig.find("key-id ") + 7, 16);
    }

    // The image as image.rom and, signed by key, image.rom.sig.
    void place(const std::string &image, const std::string &key = "release") const
    {
        write_file(dir.file("image.rom"), image);
        ::unlink(dir.file("image.rom.sig").c_str());
        if (!key.empty()) {
            EXPECT_EQ(pack({"sign", "image.rom", "--key", key + ".key"}).status, 0);
        }
    }

    run_result install(std::vector<std::string> args = {}, std::vector<std::string> env = {}) const
    {
        args.insert(args.begin(), {"-e", "image.rom"});
        return brantle_sim(args, env);
    }

    void expect_installed(const run_result &r, const std::string &nor = NOR_DATA) const
    {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(same_bytes(part("mtd5", nor.size()), nor));
        EXPECT_TRUE(same_bytes(part("mtd4", NAND_DATA.size()), NAND_DATA));
        EXPECT_TRUE(same_bytes(part("mmcblk0p2", EMMC_DATA.size()), EMMC_DATA));
        EXPECT_EQ(env_entries(), ENV_AFTER);
    }
};

bool killed_anything()
{
    std::vector<std::string> events = sim_events();
    return std::any_of(events.begin(), events.end(),
                       [](const std::string &e) { return e.rfind("kill ", 0) == 0; });
}

TEST(SignedInstall, AnImageSignedByATrustedKeyInstalls)
{
    signed_device d;
    d.place(image_of());
    run_result r = d.install({"-V"});
    d.expect_installed(r);
    EXPECT_NE(r.out.find("rom signature good,key " + d.key_id + ",image.rom\n"), std::string::npos) << r.out;

    // the signature from elsewhere, and a second trusted key beside the first
    signed_device e;
    e.place(image_of(), "other");
    write_file(e.dir.file("elsewhere.sig"), read_file(e.dir.file("image.rom.sig")));
    ::unlink(e.dir.file("image.rom.sig").c_str());
    sim_put_file("etc/brantle/keys/other.pub", read_file(e.dir.file("other.pub")));
    run_result quiet = e.install({"--signature", "elsewhere.sig"});
    e.expect_installed(quiet);
    EXPECT_EQ(quiet.out, "") << "a sound install says nothing more without -V";
}

// Every refusal: one line naming the image and the reason, status 1, no
// process stopped, nothing changed, -f force or not.
TEST(SignedInstall, EveryBadSignatureIsRefusedBeforeAnythingChanges)
{
    const struct {
        const char *what;
        std::string image;  // what image.rom holds when it is checked
        const char *key;    // the key image_of() was signed with ("": no signature)
        void (*spoil)(const signed_device &d); // then done to the files
        std::vector<std::string> args;
        std::string line;   // %s: the signing key's id
    } cases[] = {
        {"one payload byte changed, its CRCs resealed", resealed_change(image_of(), 0, 5000), "release", nullptr,
         {}, "failed to verify rom,bad signature by key %s,image.rom\n"},
        {"the same with -f force and -s", resealed_change(image_of(), 0, 5000), "release", nullptr,
         {"-f", "force", "-s"}, "failed to verify rom,bad signature by key %s,image.rom\n"},
        {"no signature file", image_of(), "", nullptr, {},
         "failed to verify rom,no signature image.rom.sig,image.rom\n"},
        {"a signature file cut short", image_of(), "release",
         [](const signed_device &d) {
             write_file(d.dir.file("image.rom.sig"), read_file(d.dir.file("image.rom.sig")).substr(0, 100));
         },
         {}, "failed to verify rom,malformed signature image.rom.sig,line 4: no signature of 128 hex digits,"
             "image.rom\n"},
        {"a signature by a key that is not trusted", image_of(), "other", nullptr, {"-f", "force"},
         "failed to verify rom,signed by untrusted key %s,image.rom\n"},
        {"--signature naming a file that is not there", image_of(), "release", nullptr,
         {"--signature", "missing.sig"}, "failed to verify rom,no signature missing.sig,image.rom\n"},
        {"a malformed trusted key beside the good one", image_of(), "release",
         [](const signed_device &) { sim_put_file("etc/brantle/keys/broken.pub", "brantle-public-key 1\n"); },
         {}, "failed to read public key,line 2,no ed25519 key of the right length,/etc/brantle/keys/broken.pub\n"
             "failed to verify rom,trusted keys unreadable in /etc/brantle/keys,image.rom\n"},
    };
    for (const auto &c : cases) {
        signed_device d;
        d.place(image_of(), c.key);
        write_file(d.dir.file("image.rom"), c.image);
        if (c.spoil)
            c.spoil(d);
        std::string before = d.snapshot();
        std::vector<std::string> args = c.args;
        args.push_back("-k");
        run_result r = d.install(args);
        EXPECT_EQ(r.status, 1) << c.what;
        std::string id = std::string(c.key) == "other" ? d.other_id : d.key_id;
        EXPECT_EQ(r.out, strf(c.line.c_str(), id.c_str())) << c.what;
        EXPECT_TRUE(same_bytes(d.snapshot(), before)) << c.what;
        EXPECT_EQ(env_entries(), ENV_BEFORE) << c.what;
        EXPECT_FALSE(killed_anything()) << c.what;
    }
}

// The file changed under the install, between the check and the reads that
// install it (an emulator hook rewrites it in place just before the N-th
// flash operation): the install fails, fwup_install stays 1, and no reboot
// follows; the change is found once the install has read the image, so the
// blocks written by then hold what was read. A change behind the install's
// reads, or the same bytes written back, leaves it installing what was
// verified.
TEST(SignedInstall, AnImageChangedAfterItsCheckFailsTheInstall)
{
    const std::string other_nor = pattern(70000, 9);
    const struct {
        const char *what;
        std::string replacement;
        const char *at; // the flash operation before which the file changes
        bool fails;
        std::string nor; // what mtd5 holds afterwards
    } cases[] = {
        {"another image, before the first block (the first operation marks the update)",
         image_of({}, other_nor), "1", true, other_nor},
        {"another image, at the first block's erase", image_of({}, other_nor), "3", true, other_nor},
        // 17 and 18 are the NAND block's two writes: a whole erase block, the tail
        {"the eMMC block's payload, while the NAND block is written", resealed_change(image_of(), 2, 10), "18",
         true, NOR_DATA},
        // the bytes installed were the bytes verified: nothing to fail
        {"the NOR block's payload, once that block was installed", resealed_change(image_of(), 0, 10), "18",
         false, NOR_DATA},
        {"the same bytes", image_of(), "1", false, NOR_DATA},
    };
    for (const auto &c : cases) {
        signed_device d;
        d.place(image_of());
        write_file(d.dir.file("replacement.rom"), c.replacement);
        run_result r = d.install({"-r"}, {std::string("BRANTLE_SIM_REWRITE_AT=") + c.at,
                                          "BRANTLE_SIM_REWRITE_FROM=" + d.dir.file("replacement.rom"),
                                          "BRANTLE_SIM_REWRITE_TO=" + d.dir.file("image.rom")});
        std::vector<std::string> events = sim_events();
        EXPECT_TRUE(std::find(events.begin(), events.end(), "rewrite " + d.dir.file("image.rom")) != events.end())
            << c.what;
        EXPECT_TRUE(same_bytes(d.part("mtd5", c.nor.size()), c.nor)) << c.what;
        if (!c.fails) {
            d.expect_installed(r);
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "failed to execute rom,the image changed after it was verified,image.rom\n") << c.what;
        EXPECT_EQ(env_entries(), ENV_FAILED) << c.what;
        EXPECT_FALSE(std::find(events.begin(), events.end(), "write /proc/keypad/watchdog 201") != events.end())
            << c.what << ": no reboot";
    }
}

// A backup pass reads its block from the file again, and is followed too:
// the kernel copy is made from the verified bytes, or the install fails
// with the backup request standing.
TEST(SignedInstall, TheKernelBackupIsMadeFromTheVerifiedBytes)
{
    const std::string kernel = pattern(90000, 4), other = pattern(90000, 8);
    auto kernel_image = [](const std::string &bytes) {
        return make_rom(rom_fields{}, {packed_block(bytes, ROM_BLK_T_NOR_RAW, 7, "kernel")});
    };
    const std::vector<std::string> asks = {"bootcmd=run boot", "fwup_bk_kernel=1"};
    for (bool changed : {false, true}) {
        signed_device d;
        put_env(asks);
        d.place(kernel_image(kernel));
        write_file(d.dir.file("replacement.rom"), kernel_image(other));
        // 2 operations mark the update, 6 install the block, 2 mark the
        // backups: the 11th is the backup's first erase
        std::vector<std::string> env;
        if (changed) {
            env = {"BRANTLE_SIM_REWRITE_AT=11", "BRANTLE_SIM_REWRITE_FROM=" + d.dir.file("replacement.rom"),
                   "BRANTLE_SIM_REWRITE_TO=" + d.dir.file("image.rom")};
        }
        run_result r = d.install({}, env);
        EXPECT_TRUE(same_bytes(d.part("mtd7", kernel.size()), kernel));
        if (!changed) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "kernel backup start\nkernel backup end\n");
            EXPECT_TRUE(same_bytes(d.part("mtd5", kernel.size()), kernel));
            EXPECT_EQ(env_entries(), (std::vector<std::string>{"bootcmd=run boot", "fwup_bk_kernel=0",
                                                               "fwup_bk_rfs=0", "fwup_bk=0", "fwup_install=0"}));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(same_bytes(d.part("mtd5", other.size()), other)) << "what the pass read, its request standing";
        EXPECT_EQ(r.out, "kernel backup start\n"
                         "failed to execute rom,the image changed after it was verified,image.rom\n");
        EXPECT_EQ(env_entries(),
                  (std::vector<std::string>{"bootcmd=run boot", "fwup_bk_kernel=1", "fwup_install=1", "fwup_bk=1"}));
    }
}

TEST(SignedInstall, AScrambledImageSignedBeforeDeliveryInstallsOnceUnscrambled)
{
    for (bool sign_scrambled : {false, true}) {
        signed_device d;
        d.place(image_of(), sign_scrambled ? "" : "release");
        ASSERT_EQ(d.pack({"scramble", "image.rom", "--cypher", "cypher4", "--format-version", "4"}).status, 0);
        if (sign_scrambled) {
            ASSERT_EQ(d.pack({"sign", "image.rom", "--key", "release.key"}).status, 0);
        }
        d.expect_installed(d.install());
        EXPECT_EQ(read_file(d.dir.file("image.rom")), image_of()) << "unscrambled in place";
    }
}

TEST(SignedInstall, WithoutTrustedKeysAnUnsignedImageInstallsAsBefore)
{
    signed_device d;
    ::unlink((d.root() + "/etc/brantle/keys/release.pub").c_str());
    d.place(image_of(), "");
    run_result r = d.install();
    d.expect_installed(r);
    EXPECT_EQ(r.out, "");
}

// The board file against the ROM header's dev_id and dev_name: a mismatch
// is refused with both identities and nothing changed; -f force installs it
// and says so.
TEST(BoardIdentity, AnImageForAnotherBoardIsRefusedUnlessForced)
{
    rom_fields other_id, other_name;
    other_id.dev_id = 99;
    other_name.dev_name = "board2";
    const struct {
        const char *what;
        const char *board;
        rom_fields rom;
        bool force;
        std::string out; // "" when it installs without a word
    } cases[] = {
        {"the same id and name", "dev_id=3\ndev_name=board\n", {}, false, ""},
        {"the same id, no name on the board", "dev_id=0x3", other_name, false, ""},
        {"another dev_id", "dev_id=3\n", other_id, false,
         "failed to check board,rom dev_id=99 dev_name=board,board dev_id=3,image.rom\n"},
        {"another dev_name", "dev_name=board\ndev_id=3\n", other_name, false,
         "failed to check board,rom dev_id=3 dev_name=board2,board dev_id=3 dev_name=board,image.rom\n"},
        {"another dev_id, forced", "dev_id=3\n", other_id, true,
         "board check overridden by force,rom dev_id=99 dev_name=board,board dev_id=3,image.rom\n"},
        {"another dev_name, forced", "dev_id=3\ndev_name=board\n", other_name, true,
         "board check overridden by force,rom dev_id=3 dev_name=board2,board dev_id=3 dev_name=board,"
         "image.rom\n"},
        {"a malformed board file", "dev_id=3\ndevname=board\n", {}, true,
         "failed to read board file,line 2,unknown key (dev_id or dev_name),/etc/brantle/board\n"},
    };
    for (const auto &c : cases) {
        signed_device d;
        ::unlink((d.root() + "/etc/brantle/keys/release.pub").c_str());
        sim_put_file("etc/brantle/board", c.board);
        d.place(image_of(c.rom), "");
        std::string before = d.snapshot();
        std::vector<std::string> args = {"-k"};
        if (c.force)
            args.insert(args.end(), {"-f", "force"});
        run_result r = d.install(args);
        bool refused = c.out.rfind("failed", 0) == 0;
        EXPECT_EQ(r.out, c.out + (refused ? "" : "kill proc(pid=4321)\n")) << c.what;
        if (refused) {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_TRUE(same_bytes(d.snapshot(), before)) << c.what;
            EXPECT_EQ(env_entries(), ENV_BEFORE) << c.what;
            EXPECT_FALSE(killed_anything()) << c.what;
        } else {
            d.expect_installed(r);
        }
    }
}

} // namespace
