// The overlapped install beside the one-thread install: the same image onto
// two fresh devices of the same layout, once with the writer thread and
// once without, must leave the same bytes on every partition and OOB area,
// print the same lines in the same order and give the same result.
#include <gtest/gtest.h>

#include "base/options.h"
#include "install/chunk_writer.h"
#include "install/install.h"
#include "install/install_fixture.h"

namespace {

const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot", "fwup_mode=1"};

struct outcome {
    int result;
    std::string out;
    std::string partitions;
    std::vector<std::string> events;
    std::vector<std::string> env;
    unsigned handed_over;  // chunks the writer thread took
};

// The snapshot names its files by their paths: the two devices' differ.
std::string without(std::string text, const std::string &root)
{
    for (size_t at; (at = text.find(root)) != std::string::npos;)
        text.erase(at, root.size());
    return text;
}

// The install in this process, past the preflight: these cases are about
// what the writer meets (failed writes, bad blocks, damaged streams), so
// the verdict lets every block through.
int install_in_process(const std::string &path)
{
    preflight_result nothing_refused;
    return execute_image(path.c_str(), 0, &nothing_refused);
}

outcome install_with(bool overlap, const std::string &layout, const std::string &image,
                     bool skipbad)
{
    device d(layout);
    put_env(ENV_BEFORE);
    write_file(d.dir.file("image.rom"), image);
    reset_tool_options(&g_options);
    g_options.cmd = 1;
    g_options.skipbad = skipbad;
    install_overlap_enabled = overlap;
    unsigned before = overlap_chunks_handed_over;
    testing::internal::CaptureStdout();
    int result = install_in_process(d.dir.file("image.rom"));
    std::string out = testing::internal::GetCapturedStdout();
    install_overlap_enabled = true;
    reset_tool_options(&g_options);
    return {result, out, without(d.snapshot(), d.root()), sim_events(), env_entries(),
            overlap_chunks_handed_over - before};
}

// An LZMA stream whose compressed bytes are damaged from offset at on.
std::string damaged(std::string block, size_t at)
{
    for (size_t i = 128 + at; i < block.size() && i < 128 + at + 64; i++)
        block[i] = char(block[i] ^ 0x5a);
    return block;
}

const std::string NAND = "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64";
const std::string NOR = "mtd5 nor size=0x80000 erasesize=0x10000 writesize=1";

} // namespace

TEST(Overlap, LeavesWhatTheOneThreadInstallLeaves)
{
    std::string kernel = pattern(500001, 1), rootfs = pattern(300000, 2), small = pattern(70000, 3);
    std::string lzma_nand = packed_block(kernel, ROM_BLK_T_NAND_RAW, 4, "kernel", ROM_BLK_CT_CYPHER1);
    std::string lzma_nor = packed_block(rootfs, ROM_BLK_T_NOR_RAW, 5, "rootfs", ROM_BLK_CT_CYPHER1);
    struct {
        const char *what;
        std::string layout;
        std::vector<std::string> blocks;
        bool skipbad;
    } cases[] = {
        {"NAND and NOR", NAND + "\n" + NOR, {lzma_nand, lzma_nor}, false},
        {"bad blocks", NAND + " bad=0x20000,0x60000\n", {lzma_nand}, false},
        {"a block that does not fit past its bad blocks",
         NAND + " bad=0x20000,0x40000,0x60000,0x80000,0xa0000\n",
         {lzma_nand}, false},
        {"a failed write in the middle", NAND + " write_fail=0x40800\n", {lzma_nand}, false},
        {"a failed write in the first chunk", NOR + " write_fail=0x100\n", {lzma_nor}, false},
        {"a failed write in the last whole chunk", NOR + " write_fail=0x30010\n", {lzma_nor}, false},
        {"a failed write in the padded tail", NAND + " write_fail=0x68000\n", {lzma_nand}, false},
        {"a failed write, then the walk goes on", NAND + " write_fail=0x20000\n" + NOR,
         {lzma_nand, lzma_nor}, true},
        {"a stream damaged in the middle", NAND + "\n", {damaged(lzma_nand, 30000)}, true},
        // The damage shows while the failed chunk is still in the writer's
        // hands, or only after the next chunk was due.
        {"a failed write, then damage in the next chunk", NAND + " write_fail=0x20000\n",
         {damaged(lzma_nand, 720)}, true},
        {"a failed write, then damage further on", NAND + " write_fail=0x20000\n", {damaged(lzma_nand, 1000)},
         true},
        {"damage before the first write", NAND + " write_fail=0x20000\n", {damaged(lzma_nand, 500)}, true},
        {"a small block and a large one", NAND + "\n" + NOR,
         {packed_block(small, ROM_BLK_T_NOR_RAW, 5, "small", ROM_BLK_CT_CYPHER1), lzma_nand}, false},
    };
    for (const auto &c : cases) {
        std::string layout = std::string(ENV_LAYOUT_LINE) + c.layout + "\n";
        std::string image = make_rom(rom_fields{}, c.blocks);
        outcome alone = install_with(false, layout, image, c.skipbad);
        outcome overlapped = install_with(true, layout, image, c.skipbad);
        EXPECT_EQ(alone.handed_over, 0u) << c.what;
        EXPECT_GT(overlapped.handed_over, 0u) << c.what << ": the writer thread took no chunk";
        EXPECT_EQ(overlapped.result, alone.result) << c.what;
        EXPECT_EQ(overlapped.out, alone.out) << c.what;
        EXPECT_TRUE(overlapped.partitions == alone.partitions) << c.what << ": the devices differ";
        EXPECT_EQ(overlapped.events, alone.events) << c.what;
        EXPECT_EQ(overlapped.env, alone.env) << c.what;
    }
}

// Verbose lines tell each step as it happens, and a discarding run writes
// nothing: both keep to one thread. So do plain payloads, whose decoding
// costs nothing beside flashing, and eMMC, whose chunk is one sector.
TEST(Overlap, OnlyQuietLzmaInstallsOntoMtdUseTheWriterThread)
{
    std::string payload = pattern(400000, 4);
    struct {
        const char *what;
        std::string layout;
        std::string block;
        bool verbose, discard;
        bool threaded;
    } cases[] = {
        {"LZMA onto NAND", NAND, packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "k", ROM_BLK_CT_CYPHER1), false,
         false, true},
        {"LZMA, verbose", NAND, packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "k", ROM_BLK_CT_CYPHER1), true,
         false, false},
        {"LZMA, discarded", NAND, packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "k", ROM_BLK_CT_CYPHER1),
         false, true, false},
        {"plain", NAND, packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "k"), false, false, false},
        {"cypher4", NAND, packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "k", ROM_BLK_CT_CYPHER4), false,
         false, false},
        {"LZMA onto eMMC", "mmcblk0p2 emmc size=0x100000",
         packed_block(payload, ROM_BLK_T_EMMC_RAW, 2, "e", ROM_BLK_CT_CYPHER1), false, false, false},
    };
    for (const auto &c : cases) {
        device d(std::string(ENV_LAYOUT_LINE) + c.layout + "\n");
        put_env(ENV_BEFORE);
        write_file(d.dir.file("image.rom"), make_rom(rom_fields{}, {c.block}));
        reset_tool_options(&g_options);
        g_options.cmd = 1;
        g_options.verbose = c.verbose;
        g_options.discard = c.discard;
        unsigned before = overlap_chunks_handed_over;
        testing::internal::CaptureStdout();
        int result = install_in_process(d.dir.file("image.rom"));
        testing::internal::GetCapturedStdout();
        reset_tool_options(&g_options);
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(overlap_chunks_handed_over != before, c.threaded) << c.what;
    }
}
