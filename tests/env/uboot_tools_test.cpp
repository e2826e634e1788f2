// The environment as U-Boot's own tools read and write it.
#include "env/env.h"
#include "flash/sim_device.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

const char NOR_MTD3[] = "mtd3 nor size=0x40000 erasesize=0x10000 writesize=1";

// The tool's path on PATH, or "" when it is not installed.
std::string find_tool(const std::string &name)
{
    const char *path = getenv("PATH");
    // Without PATH the two usual directories are searched.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        // An empty PATH entry would make the candidate "/name" in the root directory, so it is
        // passed over.
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

} // namespace

// fw_printenv gets the backing file's own path: libubootenv takes a /dev/mtd
// path for a real MTD device and would not read the emulated one.
TEST(UbootTools, FwPrintenvReadsWhatEnvSetSaved)
{
    std::string fw_printenv = find_tool("fw_printenv");
    if (fw_printenv.empty())
        GTEST_SKIP() << "fw_printenv not installed (Debian package libubootenv-tool)";
    sim_device dev(NOR_MTD3);
    // env_set refuses an image that fails its CRC, as erased flash does, so a valid empty one has
    // to come first.
    save_empty_env();
    output_of([] {
        EXPECT_EQ(env_set("fwup_install", "1"), 0);
        EXPECT_EQ(env_set("bootargs", "console=ttyS0,115200 root=/dev/mtdblock5"), 0);
        // Setting fwup_install again moves it behind bootargs, which gives the order expected from
        // the tool.
        EXPECT_EQ(env_set("fwup_install", "0"), 0);
    });
    std::string config = dev.dir.file("fw_env.config");
    // Device, offset and size. The size must equal BOOT_ENV_SIZE, because the CRC runs over the
    // whole data area and would not match for another length.
    write_file(config, dev.backing("mtd3") + " 0x0 0x1000\n");
    run_result r = run_program({fw_printenv, "-c", config});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bootargs=console=ttyS0,115200 root=/dev/mtdblock5\nfwup_install=0\n");
}

TEST(UbootTools, EnvGetReadsAnImageFromMkenvimage)
{
    std::string mkenvimage = find_tool("mkenvimage");
    if (mkenvimage.empty())
        GTEST_SKIP() << "mkenvimage not installed (Debian package u-boot-tools)";
    sim_device dev(NOR_MTD3);
    write_file(dev.dir.file("env.txt"), "BOOTMODE=recovery\nfwup_bk_kernel=1\nurl=a=b\n");
    run_result r = run_program({mkenvimage, "-s", "4096", "-o", dev.dir.file("env.bin"),
                                dev.dir.file("env.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string image = read_file(dev.dir.file("env.bin"));
    ASSERT_EQ(image.size(), size_t(BOOT_ENV_SIZE));
    ASSERT_EQ(sim_poke("mtd3", 0, image), 0);
    const std::pair<const char *, const char *> expected[] = {
        {"BOOTMODE", "recovery"}, {"fwup_bk_kernel", "1"}, {"url", "a=b"}, {"fwup_bk", ""}};
    for (const auto &[name, value] : expected) {
        char buf[32] = "?";
        const char *asked = name; // Clang 14 lambdas cannot capture a structured binding
        std::string out = output_of([&] { EXPECT_EQ(env_get(asked, buf, sizeof buf), 0); });
        EXPECT_EQ(out, "") << "the CRC matches";
        EXPECT_STREQ(buf, value) << name;
    }
}
