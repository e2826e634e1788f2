// The board file, the trusted-key folder and the checks -e makes with them,
// read through the emulated device's /etc/brantle.
#include <gtest/gtest.h>

#include <string>

#include "platform/emulated/sim.h"
#include "support/fixture.h"
#include "support/run.h"
#include "trust/board.h"
#include "trust/image_trust.h"
#include "trust/key_store.h"

namespace {

TEST(BoardFile, ReadsTheIdentityOrNamesTheLineThatIsWrong)
{
    const struct {
        const char *text;
        int line;           // 0: read
        uint32_t dev_id;
        const char *dev_name; // nullptr: none
    } cases[] = {
        {"dev_id=3\n", 0, 3, nullptr},
        {"dev_id=3", 0, 3, nullptr},
        {"dev_name=board\ndev_id=0x10\n", 0, 16, "board"},
        {"dev_id=010\n", 0, 10, nullptr}, // decimal, not octal
        {"dev_id=09\n", 0, 9, nullptr},
        {"dev_id=0X1f\n", 0, 31, nullptr},
        {"dev_id=4294967295\ndev_name=sixteen-chars-ok\n", 0, 4294967295u, "sixteen-chars-ok"},
        {"", 1, 0, nullptr},
        {"dev_name=board\n", 2, 0, nullptr},
        {"dev_id=3\nserial=7\n", 2, 0, nullptr},
        {"dev_id=3\ndev_id=3\n", 2, 0, nullptr},
        {"dev_id=3\ndev_name=a\ndev_name=b\n", 3, 0, nullptr},
        {"dev_id=3\n\n", 2, 0, nullptr},
        {"dev_id=3\r\n", 1, 0, nullptr},
        {"dev_id = 3\n", 1, 0, nullptr},
        {"dev_id=\n", 1, 0, nullptr},
        {"dev_id=-1\n", 1, 0, nullptr},
        {"dev_id=4294967296\n", 1, 0, nullptr},
        {"dev_id=3x\n", 1, 0, nullptr},
        {"dev_id=0x\n", 1, 0, nullptr},
        {"dev_id=0x-1\n", 1, 0, nullptr},
        {"dev_id=3\ndev_name=\n", 2, 0, nullptr},
        {"dev_id=3\ndev_name=seventeen-chars-x\n", 2, 0, nullptr},
        {"# board\ndev_id=3\n", 1, 0, nullptr},
    };
    for (const auto &c : cases) {
        board_identity b;
        int line = -1;
        const char *why = nullptr;
        int r = parse_board(c.text, &b, &line, &why);
        if (c.line == 0) {
            ASSERT_EQ(r, 0) << c.text << ": " << why;
            EXPECT_EQ(b.dev_id, c.dev_id) << c.text;
            EXPECT_EQ(b.has_name, c.dev_name != nullptr) << c.text;
            if (c.dev_name) {
                EXPECT_STREQ(b.dev_name, c.dev_name);
            }
        } else {
            EXPECT_EQ(r, -22) << c.text;
            EXPECT_EQ(line, c.line) << c.text;
        }
    }
}

rom_header rom_of(uint32_t dev_id, const std::string &dev_name)
{
    rom_fields fields;
    fields.dev_id = dev_id;
    fields.dev_name = dev_name;
    std::string image = make_rom(fields, {});
    rom_header rom;
    memcpy(&rom, image.data(), sizeof rom);
    return rom;
}

bool matches(const board_identity &board, uint32_t dev_id, const std::string &dev_name)
{
    rom_header rom = rom_of(dev_id, dev_name);
    return board_matches(&board, &rom);
}

TEST(BoardFile, AnImageMatchesByItsIdAndByItsNameWhereTheBoardHasOne)
{
    board_identity id_only{3, false, {}};
    board_identity named{3, true, "board"};
    EXPECT_TRUE(matches(id_only, 3, "anything"));
    EXPECT_FALSE(matches(id_only, 99, "board"));
    EXPECT_TRUE(matches(named, 3, "board"));
    EXPECT_FALSE(matches(named, 3, "board2"));
    EXPECT_FALSE(matches(named, 3, "boar"));
    EXPECT_FALSE(matches(named, 4, "board"));
    rom_header full = rom_of(3, "");
    memcpy(full.dev_name, "sixteen-chars-ok", 16); // no NUL in a full field
    board_identity sixteen{3, true, "sixteen-chars-ok"};
    EXPECT_TRUE(board_matches(&sixteen, &full));
}

// A device tree whose /etc/brantle the tests fill.
struct DeviceConfig : testing::Test {
    temp_dir dir;
    void SetUp() override { ASSERT_EQ(sim_create(dir.path, "mtd0 nor size=0x10000 erasesize=0x10000 writesize=1\n"), 0); }
    void TearDown() override { sim_use_root(""); }
};

std::string public_text()
{
    public_key pk;
    secret_key sk;
    crypto_sign_keypair(pk.bytes, sk.bytes);
    return public_key_text(&pk);
}

TEST_F(DeviceConfig, EveryPubFileOfTheKeyFolderIsTrusted)
{
    key_store store;
    ASSERT_EQ(load_trusted_keys(TRUSTED_KEYS_DIR, &store), 0) << "no folder: no keys";
    EXPECT_TRUE(store.keys.empty());
    std::string a = public_text(), b = public_text();
    sim_put_file("etc/brantle/keys/b.pub", b);
    sim_put_file("etc/brantle/keys/a.pub", a);
    sim_put_file("etc/brantle/keys/c.pub.old", "not a key");
    sim_put_file("etc/brantle/keys/.pub", "not a key");
    ASSERT_EQ(load_trusted_keys(TRUSTED_KEYS_DIR, &store), 0);
    ASSERT_EQ(store.keys.size(), 2u);
    EXPECT_EQ(public_key_text(&store.keys[0]), a);
    EXPECT_EQ(public_key_text(&store.keys[1]), b);
    EXPECT_EQ(find_key(&store, store.keys[1].id), &store.keys[1]);
    uint8_t unknown[KEY_ID_BYTES] = {};
    EXPECT_EQ(find_key(&store, unknown), nullptr);
}

TEST_F(DeviceConfig, AMalformedTrustedKeyRefusesTheStoreWithItsLine)
{
    sim_put_file("etc/brantle/keys/a.pub", public_text());
    sim_put_file("etc/brantle/keys/z.pub", "brantle-public-key 1\ned25519 00\n");
    key_store store;
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_trusted_keys(TRUSTED_KEYS_DIR, &store), -14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to read public key,line 2,no ed25519 key of the right length,"
              "/etc/brantle/keys/z.pub\n");
}

TEST_F(DeviceConfig, TheBoardCheckRefusesOrIsForcedWithBothIdentities)
{
    rom_header rom = rom_of(99, "other");
    const struct {
        const char *board; // nullptr: no board file
        bool force;
        int result;
        const char *out;
    } cases[] = {
        {nullptr, false, 0, ""},
        {"dev_id=99\n", false, 0, ""},
        {"dev_id=99\ndev_name=other\n", false, 0, ""},
        {"dev_id=3\n", false, -14, "failed to check board,rom dev_id=99 dev_name=other,board dev_id=3,fw.rom\n"},
        {"dev_id=99\ndev_name=board\n", false, -14,
         "failed to check board,rom dev_id=99 dev_name=other,board dev_id=99 dev_name=board,fw.rom\n"},
        {"dev_id=3\n", true, 0,
         "board check overridden by force,rom dev_id=99 dev_name=other,board dev_id=3,fw.rom\n"},
        {"dev_id=3\nname=x\n", true, -14, "failed to read board file,line 2,unknown key (dev_id or dev_name),"
                                          "/etc/brantle/board\n"},
    };
    for (const auto &c : cases) {
        std::string board = dir.file("etc/brantle/board");
        ::unlink(board.c_str());
        if (c.board)
            sim_put_file("etc/brantle/board", c.board);
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_board_identity("fw.rom", &rom, c.force), c.result) << c.board;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

} // namespace
