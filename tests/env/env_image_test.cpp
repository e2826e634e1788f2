// The entry list of an environment image, in memory.
#include "env/env.h"
#include "flash/sim_device.h"

#include <cstring>
#include <memory>

namespace {

// An image whose data area holds the entries and then the closing NUL;
// what lies behind it is filled with junk that has no meaning.
boot_env image_of(const std::vector<std::string> &entries)
{
    boot_env env;
    memset(env.bytes, '#', sizeof env.bytes);
    size_t at = 4;
    for (const auto &e : entries) {
        memcpy(env.bytes + at, e.c_str(), e.size() + 1);
        at += e.size() + 1;
    }
    env.bytes[at] = 0;
    return env;
}

// The entries up to the closing NUL.
std::vector<std::string> entries_of(const boot_env &env)
{
    std::vector<std::string> out;
    const char *p = reinterpret_cast<const char *>(env.bytes + 4);
    const char *end = reinterpret_cast<const char *>(env.bytes + sizeof env.bytes);
    while (p < end && *p) {
        out.emplace_back(p, strnlen(p, size_t(end - p)));
        p += out.back().size() + 1;
    }
    return out;
}

using entries = std::vector<std::string>;

} // namespace

TEST(EnvNameMatches, NameMustBeFollowedByEquals)
{
    struct match_case {
        const char *entry, *name;
        bool matches;
    } cases[] = {
        {"fwup_bk=1", "fwup_bk", true},       {"fwup_bk_kernel=1", "fwup_bk", false},
        {"fwup_bk=1", "fwup_bk_kernel", false}, {"a=1", "", false},
        {"=1", "", false},                    {"a", "a", false},
        {"a==x", "a", true},                  {"A=1", "a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(env_name_matches(c.entry, c.name), c.matches) << c.entry << " / " << c.name;
}

TEST(EnvLookup, FindsTheFirstMatchingEntry)
{
    boot_env env = image_of({"fwup_bk_kernel=1", "a=1", "fwup_bk=0", "a=2"});
    EXPECT_EQ(env_lookup(&env, "fwup_bk_kernel"), 4);
    EXPECT_EQ(env_lookup(&env, "a"), 4 + 17);
    EXPECT_EQ(env_lookup(&env, "fwup_bk"), 4 + 17 + 4);
    EXPECT_EQ(env_lookup(&env, "fwup"), -1);
    boot_env empty = image_of({});
    EXPECT_EQ(env_lookup(&empty, "a"), -1);
}

struct update_case {
    entries before;
    const char *name;
    const char *value; // nullptr deletes
    entries after;
};

TEST(EnvUpdate, RemovesThenAppends)
{
    const update_case cases[] = {
        {{}, "fwup_install", "1", {"fwup_install=1"}},
        {{"a=1", "b=2"}, "a", "5", {"b=2", "a=5"}},
        {{"a=1", "b=2", "c=3"}, "b", nullptr, {"a=1", "c=3"}},
        {{"a=1", "b=2"}, "b", nullptr, {"a=1"}},
        {{"a=1"}, "a", nullptr, {}},
        {{"a=1"}, "zz", nullptr, {"a=1"}},
        {{"fwup_bk_kernel=1"}, "fwup_bk", "1", {"fwup_bk_kernel=1", "fwup_bk=1"}},
        {{"a=1"}, "url", "x=y=z", {"a=1", "url=x=y=z"}},
        {{"a=1"}, "a", "", {"a="}},
    };
    for (const auto &c : cases) {
        boot_env env = image_of(c.before);
        EXPECT_EQ(env_update(&env, c.name, c.value), 0) << c.name;
        EXPECT_EQ(entries_of(env), c.after) << c.name;
    }
}

// Room for "name=value": the entry and a new closing NUL, up to the very
// last byte of the image; one byte less is an overflow.
TEST(EnvUpdate, EntryFitsExactlyAndOverflowsByOneByte)
{
    const std::string name = "fwup_install";
    const size_t need = name.size() + 1 + 3; // value "1"
    for (size_t spare : {size_t(0), size_t(1)}) {
        // after the old, empty entry goes, need - 1 + spare bytes are free
        std::string filler = "f=" + std::string(BOOT_ENV_SIZE - 5 - (need - 1 + spare) - 2, 'x');
        boot_env env = image_of({name + "=", filler});
        ASSERT_EQ(entries_of(env).size(), 2u);
        int r = 0;
        std::string out = output_of([&] { r = env_update(&env, name.c_str(), "1"); });
        if (spare == 1) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, "");
            EXPECT_EQ(entries_of(env), (entries{filler, "fwup_install=1"}));
            EXPECT_EQ(env.bytes[BOOT_ENV_SIZE - 1], 0) << "closing NUL is the image's last byte";
            EXPECT_EQ(env.bytes[BOOT_ENV_SIZE - 2], 0);
        } else {
            EXPECT_EQ(r, -14);
            EXPECT_EQ(out, "env overflow, \"fwup_install\" deleted\n");
            EXPECT_EQ(entries_of(env), entries{filler}) << "the old entry is gone in memory";
        }
    }
}

// An image with a valid CRC may still hold garbage without NULs: nothing is
// read or written outside it.
TEST(EnvUpdate, UnterminatedDataAreaStaysInsideTheImage)
{
    auto env = std::make_unique<boot_env>();
    memset(env->bytes, 'a', sizeof env->bytes);
    std::string long_name(5000, 'a');
    EXPECT_EQ(env_lookup(env.get(), long_name.c_str()), -1);
    EXPECT_EQ(env_lookup(env.get(), "a"), -1);
    EXPECT_EQ(env_update(env.get(), "a", nullptr), 0);
    EXPECT_EQ(env_update(env.get(), "k", "v"), 0);
    EXPECT_EQ(entries_of(*env), entries{"k=v"});
}
