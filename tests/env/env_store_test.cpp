// The variables on an emulated "/dev/mtd3".
#include "env/env.h"
#include "flash/sim_device.h"
#include "image/checksum.h"

#include <cstring>

namespace {

// Four erase blocks of 64 KiB. The 4096-byte image fills only the start of the first one.
const char NOR_MTD3[] = "mtd3 nor size=0x40000 erasesize=0x10000 writesize=1";

// Places an image holding the entries (and a valid CRC) at the start of mtd3.
void put_env(const std::vector<std::string> &entries)
{
    boot_env env;
    memset(env.bytes, 0, sizeof env.bytes);
    size_t at = 4;
    // Each entry is copied with its own NUL. The closing NUL comes from the zeroed buffer, so an
    // empty list gives an image whose data area is all zero. The entries have to leave at least
    // one byte free for it.
    for (const auto &e : entries) {
        memcpy(env.bytes + at, e.c_str(), e.size() + 1);
        at += e.size() + 1;
    }
    // The CRC covers the whole data area, padding included, but not the CRC word itself, so it can
    // only be taken once the last entry is in place.
    uint32_t crc = crc32(0, env.bytes + 4, BOOT_ENV_SIZE - 4);
    memcpy(env.bytes, &crc, 4); // little-endian host
    // A failed ASSERT_EQ leaves only this function, and the calling test goes on.
    ASSERT_EQ(sim_poke("mtd3", 0, std::string(reinterpret_cast<char *>(env.bytes), BOOT_ENV_SIZE)), 0);
}

// Raw bytes with the CRC word, read without env_get. A rewrite with identical bytes does not show
// here.
std::string stored_image() { return sim_read("mtd3", 0, BOOT_ENV_SIZE); }

// The buffer starts out full of '?', so an absent variable reads as "" only if env_get really
// stored a NUL at the front. A buffer of size bytes holds at most size - 1 characters of the
// value.
std::string get(const char *name, int size = 64)
{
    std::string buf(size_t(size), '?');
    EXPECT_EQ(env_get(name, buf.data(), size), 0) << name;
    return buf.c_str();
}

} // namespace

TEST(EnvStore, SetOnEmptyEnvironmentWritesOneEntry)
{
    sim_device dev(NOR_MTD3);
    put_env({});
    EXPECT_EQ(get("fwup_install"), "");
    EXPECT_EQ(env_set("fwup_install", "1"), 0);
    // 14 characters, the entry's NUL and the closing NUL make 16 bytes. The length is passed
    // explicitly because a string built from the bare literal would stop at the first NUL.
    EXPECT_EQ(stored_image().substr(4, 16), std::string("fwup_install=1\0\0", 16));
    EXPECT_EQ(get("fwup_install"), "1");
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

TEST(EnvStore, GetReadsValuesExactly)
{
    sim_device dev(NOR_MTD3);
    std::string forty(40, 'v');
    put_env({"fwup_bk_kernel=1", "bootargs=console=ttyS0 root=/dev/mtdblock5", "long=" + forty});
    EXPECT_EQ(get("bootargs"), "console=ttyS0 root=/dev/mtdblock5");
    // The entry "fwup_bk_kernel=1" merely starts with this name, so the variable counts as absent.
    EXPECT_EQ(get("fwup_bk"), "");
    EXPECT_EQ(get("fwup_bk_kernel"), "1");
    // A value too long for the buffer is cut and still reported as success: of 40 characters, 31
    // and a NUL fit into 32 bytes.
    EXPECT_EQ(get("long", 32), forty.substr(0, 31));
}

TEST(EnvStore, ChangesPersistAcrossOperations)
{
    sim_device dev(NOR_MTD3);
    put_env({"a=1", "b=2"});
    EXPECT_EQ(env_set("a", "5"), 0);
    EXPECT_EQ(env_set("c", nullptr), 0) << "deleting an absent variable is no failure";
    // Names and values pair up by index, and a null value deletes. The three pairs delete a
    // present variable, delete an absent one and add a new one.
    const char *names[] = {"b", "fwup_mode", "d"};
    const char *values[] = {nullptr, nullptr, "4"};
    EXPECT_EQ(env_set_many(names, values, 3), 0);
    EXPECT_EQ(get("a"), "5");
    EXPECT_EQ(get("b"), "");
    EXPECT_EQ(get("d"), "4");
    // "a" was moved behind "b" by the first update, "b" is then removed and "d" appended: 4 + 4
    // bytes for the entries and 1 for the closing NUL.
    EXPECT_EQ(stored_image().substr(4, 9), std::string("a=5\0d=4\0\0", 9));
}

TEST(EnvStore, DeletingAnAbsentVariableRewritesTheSameImage)
{
    sim_device dev(NOR_MTD3);
    put_env({"a=1"});
    std::string before = stored_image();
    EXPECT_EQ(env_set("zz", nullptr), 0);
    // Equal bytes would also result from writing the same image again. That no write takes place
    // is checked in UpdateThatChangesNoValueWritesNothing.
    EXPECT_EQ(stored_image(), before);
}

TEST(EnvStore, OverflowInALaterPairSavesNothing)
{
    sim_device dev(NOR_MTD3);
    // The image is filled up to byte 4013, which leaves 83 free. Replacing "a" changes nothing in
    // that, "fwup_bk=1" takes 10, and "big2" with its 100 characters needs 107 of the remaining
    // 73.
    put_env({"a=1", "big=" + std::string(4000, 'x')});
    std::string before = stored_image();
    const char *names[] = {"a", "fwup_bk", "big2"};
    std::string large(100, 'y');
    const char *values[] = {"2", "1", large.c_str()};
    int r = 0;
    std::string out = output_of([&] { r = env_set_many(names, values, 3); });
    EXPECT_EQ(r, -14);
    // rfind with position 0 tests for a prefix, so the text after the last comma is left open.
    EXPECT_EQ(out.rfind("env overflow, \"big2\" deleted\nfailed to set env,", 0), 0u) << out;
    EXPECT_EQ(stored_image(), before);
    // The first two pairs did fit, but they changed only the copy in memory: all pairs of a call
    // share one save at the end.
    EXPECT_EQ(get("a"), "1");
}

// An image that fails its CRC reads as empty, and no update saves over it:
// a loader would take a valid image without its own variables over its
// built-in defaults. The whole partition stays as it was.
TEST(EnvStore, ImageFailingItsCrcIsReadEmptyAndNeverSavedOver)
{
    struct crc_case {
        const char *what;
        const char *layout;
        bool damaged; // a valid image with one byte changed; else erased
    } cases[] = {
        {"damaged NOR", NOR_MTD3, true},
        {"erased NOR", NOR_MTD3, false},
        {"erased NAND", "mtd3 nand size=0x100000 bad=0x0", false},
    };
    const char *names[] = {"fwup_install", "a"};
    const char *values[] = {"1", nullptr};
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        if (c.damaged) {
            put_env({"a=1", "b=2"});
            // Offset 4 is the first byte behind the CRC word, so "a=1" turns into "A=1" while the
            // stored CRC stays the old one.
            ASSERT_EQ(sim_poke("mtd3", 4, "A"), 0); // one byte of the data area changed
        }
        // The whole NOR partition. On the NAND it reaches past the bad first block, to where a
        // save would put the image.
        std::string before = sim_read("mtd3", 0, 0x40000);
        std::string out = output_of([] { EXPECT_EQ(env_get("b", nullptr, 0), 0); });
        EXPECT_EQ(out.rfind("failed to crc,clear all,", 0), 0u) << c.what << out;
        output_of([&] {
            EXPECT_EQ(get("b"), "") << c.what;
            EXPECT_EQ(env_set("fwup_install", "1"), -EBADMSG) << c.what;
            EXPECT_EQ(env_set("a", nullptr), -EBADMSG) << c.what;
            EXPECT_EQ(env_set_many(names, values, 2), -EBADMSG) << c.what;
        });
        EXPECT_EQ(sim_read("mtd3", 0, 0x40000), before) << c.what;
        // Comparing bytes is not enough for the erased layouts, since erasing them again would
        // change nothing. The event list shows such an attempt as well.
        EXPECT_EQ(sim_events(), std::vector<std::string>{}) << c.what;
    }
}

// An update that leaves every value as it was touches no flash: with a save
// bound to fail (its erase fails), each of these still succeeds, and a real
// change shows that the save was indeed bound to fail.
TEST(EnvStore, UpdateThatChangesNoValueWritesNothing)
{
    // names and values must have the same length. A result of 0 means that no save was tried, -14
    // that one was tried and failed at its erase.
    struct pair_list {
        const char *what;
        std::vector<const char *> names, values;
        int result;
    } cases[] = {
        {"same value", {"fwup_install"}, {"1"}, 0},
        {"delete absent", {"zz"}, {nullptr}, 0},
        {"all pairs the same", {"a", "fwup_install", "zz"}, {"", "1", nullptr}, 0},
        {"changed and changed back", {"fwup_install", "fwup_install"}, {"0", "1"}, 0},
        {"empty value over absent", {"zz"}, {""}, -14},
        {"one pair changes", {"fwup_install", "a"}, {"1", "x"}, -14},
        {"delete present", {"a"}, {nullptr}, -14},
    };
    for (const auto &c : cases) {
        sim_device dev(std::string(NOR_MTD3) + " erase_fail=0x0");
        put_env({"fwup_install=1", "a="});
        std::string before = stored_image();
        int r = 1;
        // In "changed and changed back" the updates move fwup_install behind "a", yet the call
        // must succeed: what counts is the value of each variable, not the order of the entries.
        // An empty value over an absent variable does count as a change, although env_get reads ""
        // either way.
        output_of([&] { r = env_set_many(c.names.data(), c.values.data(), int(c.names.size())); });
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(stored_image(), before) << c.what;
        EXPECT_EQ(sim_events().empty(), c.result == 0) << c.what;
        // The failed save left the image as it was, so a single pair can be run again through
        // env_set and must give the same result.
        if (c.names.size() == 1) {
            output_of([&] { r = env_set(c.names[0], c.values[0]); });
            EXPECT_EQ(r, c.result) << c.what << " (env_set)";
        }
    }
}

struct failure_case {
    const char *layout;
    bool with_env; // a valid image placed on mtd3 first
    int get_result, set_result;
    const char *out; // what env_set prints about the failure
};

TEST(EnvStore, FailuresAreReportedAndSaveNothing)
{
    // The failures come at different stages: no mtd3 to open, a flash type refused while loading,
    // and an erase that fails while saving. Only in the last case can env_get still succeed.
    const failure_case cases[] = {
        {"mtd4 nor size=0x40000", false, -14, -22, "failed to open mtd,No such file or directory,/dev/mtd3\n"},
        {"mtd3 nor size=0x40000 type=7", true, -14, -14, "unsupported flash:7\nfailed to init env,"},
        {"mtd3 nor size=0x40000 erase_fail=0x0", true, 0, -14,
         "failed to lseek erase,Input/output error\nfailed to save env,"},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        // put_env writes to mtd3, so with_env must stay false for the layout that has only mtd4.
        if (c.with_env)
            put_env({});
        char buf[8] = "?";
        int got = 0, set = 0;
        output_of([&] { got = env_get("a", buf, sizeof buf); });
        std::string out = output_of([&] { set = env_set("a", "1"); });
        EXPECT_EQ(got, c.get_result) << c.layout;
        EXPECT_EQ(set, c.set_result) << c.layout;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
}

TEST(EnvStore, WorksOnEveryFlashKind)
{
    for (const char *layout : {"mtd3 dataflash size=0x20000 erasesize=0x1000", "mtd3 ram size=0x10000",
                               "mtd3 nand size=0x100000 bad=0x0"}) {
        sim_device dev(layout);
        // A new device is erased and fails its CRC, and env_set would refuse to save over that.
        // put_env is no help here, because it writes at offset 0, which is a bad block in the NAND
        // layout.
        save_empty_env();
        output_of([] { EXPECT_EQ(env_set("fwup_install", "1"), 0); });
        // The second update has to load what the first one saved, or fwup_install would be missing
        // below.
        output_of([] { EXPECT_EQ(env_set("fwup_bk", "1"), 0); });
        char buf[8];
        output_of([&] { EXPECT_EQ(env_get("fwup_install", buf, sizeof buf), 0); });
        EXPECT_STREQ(buf, "1") << layout;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << layout;
    }
}
