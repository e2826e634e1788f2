// -m never writes through what already occupies a simulation file's name
// when that is a link, the image being installed or not a plain file: the block fails with a
// line naming the file, and the image and the link's target stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "install/install_fixture.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd4 nand size=0x80000 erasesize=0x20000 writesize=2048 oobsize=64\n";

const std::string &one_block_image()
{
    static const std::string image =
        make_rom(rom_fields{}, {packed_block(pattern(5000, 7), ROM_BLK_T_NAND_RAW, 4, "kernel")});
    return image;
}

struct occupant_case {
    const char *what;
    const char *why; // the reason in the refusal line
    // Places something at the simulation file's name; returns the image's name.
    std::string (*place)(const device &d, const std::string &fake);
};

const occupant_case occupant_cases[] = {
    {"a link to another file", "Too many levels of symbolic links",
     [](const device &d, const std::string &fake) {
         write_file(d.dir.file("victim"), "precious");
         EXPECT_EQ(symlink("victim", fake.c_str()), 0);
         return std::string("image.rom");
     }},
    {"a link to nowhere", "Too many levels of symbolic links",
     [](const device &, const std::string &fake) {
         EXPECT_EQ(symlink("absent", fake.c_str()), 0);
         return std::string("image.rom");
     }},
    {"a link to the image", "Too many levels of symbolic links",
     [](const device &, const std::string &fake) {
         EXPECT_EQ(symlink("image.rom", fake.c_str()), 0);
         return std::string("image.rom");
     }},
    {"a hard link to the image", "it is the image itself",
     [](const device &d, const std::string &fake) {
         EXPECT_EQ(link(d.dir.file("image.rom").c_str(), fake.c_str()), 0);
         return std::string("image.rom");
     }},
    {"the image under the simulation file's name", "it is the image itself",
     [](const device &d, const std::string &fake) {
         std::filesystem::rename(d.dir.file("image.rom"), fake);
         return std::string("fake-mtd4-kernel");
     }},
    // Writes into a FIFO nobody reads would hang the install.
    {"a FIFO", "not a regular file",
     [](const device &, const std::string &fake) {
         EXPECT_EQ(mkfifo(fake.c_str(), 0600), 0);
         return std::string("image.rom");
     }},
};

} // namespace

TEST(SimulationFile, WhatOccupiesItsNameIsNeverWrittenThrough)
{
    for (const occupant_case &c : occupant_cases) {
        device d(LAYOUT);
        put_env({});
        write_file(d.dir.file("image.rom"), one_block_image());
        std::string fake = d.dir.file("fake-mtd4-kernel");
        std::string image = c.place(d, fake);
        auto kind = std::filesystem::symlink_status(fake).type();
        std::string before = d.snapshot();
        run_result r = d.brantle_sim({"-e", image, "-m"});
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(strf("failed to open fake mtd,%s,fake-mtd4-kernel\n", c.why)), std::string::npos)
            << r.out;
        EXPECT_TRUE(same_bytes(read_file(d.dir.file(image)), one_block_image())) << "the image changed";
        EXPECT_EQ(std::filesystem::symlink_status(fake).type(), kind);
        if (std::filesystem::exists(d.dir.file("victim"))) {
            EXPECT_EQ(read_file(d.dir.file("victim")), "precious");
        }
        EXPECT_FALSE(std::filesystem::exists(d.dir.file("absent")));
        EXPECT_TRUE(d.snapshot() == before) << "-m changed the device";
    }
}

// A simulation file holds data, never a program: 0644 whatever the umask
// lets through, as the files of -x are.
TEST(SimulationFile, IsCreated0644)
{
    device d(LAYOUT);
    put_env({});
    write_file(d.dir.file("image.rom"), one_block_image());
    mode_t old = umask(0);
    run_result r = d.brantle_sim({"-e", "image.rom", "-m"});
    umask(old);
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(d.dir.file("fake-mtd4-kernel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
}
