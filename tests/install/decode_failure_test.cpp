// Failures after a partition was changed: an LZMA stream that stops
// decoding part-way and an erase that fails end the install as failed
// (status 1, fwup_install "1", no reboot), with -s as without.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/checksum.h"
#include "install/install_fixture.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) + "mtd5 nor size=0x80000 erasesize=0x10000\n"
                                                          "mtd6 nor size=0x20000 erasesize=0x10000\n";
const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot"};
const std::vector<std::string> ENV_STOPPED = {"bootcmd=run boot", "fwup_install=1"};

// Text that LZMA codes mostly as matches, so that damage leads the
// decoder to a distance it cannot take.
std::string log_text(size_t n)
{
    std::string text;
    for (unsigned i = 0; text.size() < n; i++)
        text += strf("%08u kernel: mtd%u: erase block %u of %u done\n", i * 7919u, i % 9, i % 61, 1024u);
    return text.substr(0, n);
}

// An LZMA block checked by crc32 whose compressed bytes from a third of
// the way on are damaged, the check resealed over them: only the decoder
// can tell.
std::string broken_lzma_block()
{
    std::string b = packed_block(log_text(300000), ROM_BLK_T_NOR_RAW, 5, "rootfs", ROM_BLK_CT_CYPHER1,
                                 BLK_CHECK_CRC);
    uint32_t length = get_be32(b, BLK_FIELD(length));
    for (size_t i = HEADER_SIZE + length / 3; i < HEADER_SIZE + length / 3 + 64; i++)
        b[i] = char(b[i] ^ 0x5a);
    std::string payload = b.substr(HEADER_SIZE, length);
    put_be32(b, BLK_FIELD(verify), crc32(0, payload.data(), uint32_t(payload.size())));
    reseal_header(b, 0);
    return b;
}

bool rebooted(const std::vector<std::string> &events)
{
    return std::find(events.begin(), events.end(), "write /proc/keypad/watchdog 201") != events.end();
}

} // namespace

TEST(DecodeFailure, EndsTheInstallAsFailed)
{
    std::string next = packed_block(pattern(3000, 2), ROM_BLK_T_NOR_RAW, 6, "next");
    struct {
        const char *what;
        std::string layout;
        std::string block;
        std::vector<std::string> args;
        std::string line;
        bool decoded_first; // the first erase block of mtd5 holds the stream's start
    } cases[] = {
        {"an LZMA stream that stops decoding part-way", LAYOUT, broken_lzma_block(), {"-r"},
         "failed to decode,Input/output error,/dev/mtd5", true},
        {"the same with -s", LAYOUT, broken_lzma_block(), {"-r", "-s"},
         "failed to decode,Input/output error,/dev/mtd5!!!!!!<<<skip 0 bad block>>>!!!!!!\n"
         "failed to execute rom,blk 0 was skipped after its partition was changed\n", true},
        {"an erase that fails, -s", LAYOUT + "mtd7 nor size=0x20000 erasesize=0x10000 erase_fail=0x10000\n",
         packed_block(pattern(3000, 3), ROM_BLK_T_NOR_RAW, 7, "k"), {"-r", "-s"},
         "failed to erase mtd,Input/output error,/dev/mtd7!!!!!!<<<skip 0 bad block>>>!!!!!!\n"
         "failed to execute rom,blk 0 was skipped after its partition was changed\n", false},
        {"two erases that fail, -s: the first is named",
         std::string(ENV_LAYOUT_LINE) + "mtd6 nor size=0x20000 erasesize=0x10000 erase_fail=0x0\n"
                                        "mtd7 nor size=0x20000 erasesize=0x10000 erase_fail=0x10000\n",
         packed_block(pattern(3000, 3), ROM_BLK_T_NOR_RAW, 7, "k"), {"-r", "-s"},
         "!!!!!!<<<skip 1 bad block>>>!!!!!!\n"
         "failed to execute rom,blk 0 was skipped after its partition was changed\n", false},
    };
    for (auto &c : cases) {
        device d(c.layout);
        put_env(ENV_BEFORE);
        sim_add_keypad();
        run_result r = d.install(make_rom(rom_fields{}, {c.block, next}), c.args);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        if (c.decoded_first) {
            EXPECT_EQ(d.part("mtd5", 0x10000), log_text(0x10000)) << c.what << ": it stopped part-way";
        }
        EXPECT_EQ(env_entries(), ENV_STOPPED) << c.what;
        EXPECT_FALSE(rebooted(sim_events())) << c.what;
    }
}
