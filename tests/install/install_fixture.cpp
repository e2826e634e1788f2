/*
 * Builds an emulated device in a temporary folder, runs the installer on it as a separate process
 * and reads back what it left. A device must exist before the environment or a partition is
 * touched, because those helpers pass only a partition name and rely on the emulator's current
 * tree. A test normally stores an environment, packs its blocks into an image, installs it, then
 * compares partitions and environment entries. Setup errors are reported as non-fatal test
 * failures, so the test carries on after them.
 */
#include "install/install_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "flash/env_crc.h"
#include "flash/flash.h"
#include "pack/pack.h"

// The closing newline lets tests append further partition lines directly.
const char ENV_LAYOUT_LINE[] = "mtd3 nor size=0x20000 erasesize=0x10000 writesize=1\n";

device::device(const std::string &layout_text) : layout(layout_text)
{
    if (sim_create(root(), layout_text) != 0)
        ADD_FAILURE() << "bad layout:\n" << layout_text;
}

device::~device()
{
    // The destructor body runs before the members are destroyed, so the emulator lets go of the
    // tree while dir still exists.
    sim_use_root("");
}

run_result device::brantle_sim(std::vector<std::string> args, std::vector<std::string> env) const
{
    args.insert(args.begin(), BRANTLE_SIM_EXE);
    env.push_back("BRANTLE_SIM_ROOT=" + root());
    return run_program(args, dir.path, env);
}

run_result device::install(const std::string &image, std::vector<std::string> args) const
{
    write_file(dir.file("image.rom"), image);
    // brantle_sim later puts the program in front, so {"-V"} becomes program, -e, image.rom, -V.
    // The relative name works because the program runs in the device's folder.
    args.insert(args.begin(), {"-e", "image.rom"});
    return brantle_sim(args);
}

std::string device::part(const std::string &name, uint64_t length) const
{
    return sim_read(name, 0, length);
}

size_t device::part_size(const std::string &name) const
{
    // rfind with position 0 tests for a prefix: mmcblk0p2 is found under dev/block, mtd4 directly
    // under dev.
    bool emmc = name.rfind("mmcblk", 0) == 0;
    return std::filesystem::file_size(root() + "/dev/" + (emmc ? "block/" : "") + name);
}

std::string device::snapshot() const
{
    std::string all;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root() + "/dev")) {
        // Files ending in .state are left out, so a change in them does not count as a change to
        // the partitions.
        if (!entry.is_regular_file() || entry.path().extension() == ".state")
            continue;
        all += entry.path().string() + "\n" + read_file(entry.path().string()) + "\n";
    }
    return all;
}

std::string env_image(const std::vector<std::string> &entries)
{
    // The first 4 bytes hold the CRC and the zero fill supplies the empty entry that ends the
    // list. "bootcmd=run boot" takes bytes 4 to 20 with its NUL, so the next entry starts at 21.
    // Nothing here checks the bound: the entries must fit in BOOT_ENV_SIZE.
    alignas(4) uint8_t image[BOOT_ENV_SIZE] = {};
    size_t at = 4;
    for (const std::string &e : entries) {
        memcpy(image + at, e.c_str(), e.size() + 1);
        at += e.size() + 1;
    }
    // Stamped last, because the CRC has to match the finished entries.
    env_crc_stamp(image);
    return std::string(reinterpret_cast<char *>(image), sizeof image);
}

void put_env(const std::vector<std::string> &entries)
{
    EXPECT_EQ(sim_poke(ENV_PART, 0, env_image(entries)), 0);
}

std::vector<std::string> env_entries()
{
    std::string image = sim_read(ENV_PART, 0, BOOT_ENV_SIZE);
    alignas(4) uint8_t bytes[BOOT_ENV_SIZE] = {};
    // A short read leaves zeros at the end instead of reading past the string.
    memcpy(bytes, image.data(), image.size() < sizeof bytes ? image.size() : sizeof bytes);
    if (env_crc_stored(bytes) != env_crc_computed(bytes))
        return {"<bad crc>"};
    std::vector<std::string> entries;
    for (size_t at = 4; at < BOOT_ENV_SIZE && bytes[at];) {
        const char *entry = reinterpret_cast<const char *>(bytes + at);
        // The bound keeps an entry without a NUL inside the buffer; at then passes the end and the
        // loop stops.
        size_t length = strnlen(entry, BOOT_ENV_SIZE - at);
        entries.emplace_back(entry, length);
        at += length + 1;
    }
    return entries;
}

testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return testing::AssertionSuccess();
    size_t at = 0;
    // If one string is a prefix of the other, this stops at the shorter length: "abc" against
    // "abcd" reports offset 0x3, "end instead of 0x64".
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    auto byte = [](const std::string &s, size_t i) {
        return i < s.size() ? strf("0x%02x", uint8_t(s[i])) : std::string("end");
    };
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at 0x" << std::hex << at << ": "
                                       << byte(got, at) << " instead of " << byte(want, at);
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // Modulo 251 keeps values at 0 to 250, never the 0xff of erased flash. The i / 251 term shifts
    // each run of 251 bytes by one, so the pattern repeats only after 63001 bytes and a chunk of
    // 65536 at the wrong place shows up.
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + seed * 13 + i / 251) % 251);
    return s;
}

std::string erased(size_t n)
{
    return std::string(n, '\xff');
}

std::string packed_block(const std::string &source, uint32_t type, uint32_t id,
                         const std::string &name, uint32_t cypher, uint32_t check)
{
    temp_dir tmp;
    std::string src = tmp.file("source");
    write_file(src, source);
    block_desc desc{};
    desc.type = type;
    desc.id = id;
    desc.cypher = cypher;
    // The check kind sits in the flags from bit 8 upwards.
    desc.flags = check << 8;
    // Longer names are cut to the field; shorter ones keep the zeros of desc behind them.
    memcpy(desc.name, name.data(), name.size() < sizeof desc.name ? name.size() : sizeof desc.name);
    memcpy(desc.version, "1.0", 3);
    uint8_t *block = nullptr;
    uint32_t total = 0;
    testing::internal::CaptureStdout(); // the builder lists the header it made
    int built = build_block(src.c_str(), 0, &desc, &block, &total);
    // Capture ends before either return. gtest allows one stdout capture at a time, so blocks must
    // be packed before a test starts its own.
    testing::internal::GetCapturedStdout();
    if (built != 0) {
        ADD_FAILURE() << "build_block failed for " << name;
        return "";
    }
    std::string bytes(reinterpret_cast<char *>(block), total);
    free_block(block);
    return bytes;
}
