// An extraction never writes through what already occupies an output name
// when that is a link, something other than a plain file, or the image
// being read: the block is passed over with a line naming the file, the
// image and whatever the name pointed at stay as they were, and the next
// block still gets its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixture.h"
#include "support/run.h"
#include "walk/list_image.h"

namespace {

block_fields second_fields()
{
    return block_fields{.id = 5, .name = "b", .payload = "second block"};
}

std::string two_blocks()
{
    // Built whole rather than assigned member by member: GCC 12 at -O3
    // reports overlapping copies in assigning a short text over the default.
    block_fields first{.id = 4, .name = "a", .payload = std::string(3000, 'k')};
    return make_rom(rom_fields{}, {make_block(first), make_block(second_fields())});
}

// One way in which the output name can be taken before the extraction starts.
struct occupant_case {
    const char *what;
    const char *why; // the reason in the refusal line
    // Places the image (returning its path) and something at the output name.
    std::string (*place)(const temp_dir &dir, const std::string &name);
};

std::string image_beside(const temp_dir &dir)
{
    write_file(dir.file("image.rom"), two_blocks());
    return dir.file("image.rom");
}

const occupant_case occupant_cases[] = {
    {"a link to another file", "it is a symbolic link",
     [](const temp_dir &dir, const std::string &name) {
         // The test looks for this file afterwards and checks that its content is still the same.
         write_file(dir.file("victim"), "precious");
         EXPECT_EQ(symlink(dir.file("victim").c_str(), name.c_str()), 0);
         return image_beside(dir);
     }},
    {"a link to nowhere", "it is a symbolic link",
     [](const temp_dir &dir, const std::string &name) {
         // Creating a file through a dangling link would make its target, so the test checks later
         // that "absent" does not exist.
         EXPECT_EQ(symlink(dir.file("absent").c_str(), name.c_str()), 0);
         return image_beside(dir);
     }},
    {"a link to the image", "it is a symbolic link",
     [](const temp_dir &dir, const std::string &name) {
         std::string image = image_beside(dir);
         EXPECT_EQ(symlink(image.c_str(), name.c_str()), 0);
         return image;
     }},
    {"a hard link to the image", "it is the image itself",
     [](const temp_dir &dir, const std::string &name) {
         // The image has to be written first, since a hard link needs an existing file. Afterwards
         // both names are one inode, which no look at the path alone would show.
         std::string image = image_beside(dir);
         EXPECT_EQ(link(image.c_str(), name.c_str()), 0);
         return image;
     }},
    {"the image under the output name", "it is the image itself",
     [](const temp_dir &, const std::string &name) {
         // Here no second name is involved: the image lies in the output folder under the very
         // name its first block will get.
         write_file(name, two_blocks());
         return name;
     }},
    {"a FIFO", "not a regular file",
     [](const temp_dir &dir, const std::string &name) {
         // An ordinary open of a FIFO for writing waits for a reader, so an extraction that just
         // opened the name would hang.
         EXPECT_EQ(mkfifo(name.c_str(), 0600), 0);
         return image_beside(dir);
     }},
};

} // namespace

TEST(ExtractOutput, WhatOccupiesAnOutputNameIsNeverWrittenThrough)
{
    for (const occupant_case &c : occupant_cases)
        for (int header : {0, 1}) {
            temp_dir dir;
            std::string outdir = dir.file("out");
            std::filesystem::create_directories(outdir);
            std::string name = outdir + "/0-4-nand-raw-a";
            std::string image = c.place(dir, name);
            auto before = std::filesystem::symlink_status(name).type();
            testing::internal::CaptureStdout();
            int result = list_image(image.c_str(), outdir.c_str(), 0, header, 1);
            std::string out = testing::internal::GetCapturedStdout();
            SCOPED_TRACE(std::string(c.what) + (header ? ", with header" : ", no header"));
            EXPECT_EQ(result, 0) << out;
            EXPECT_NE(out.find(strf("failed to create file,%s,%s\n", c.why, name.c_str())), std::string::npos) << out;
            std::string next = read_file(outdir + "/1-5-nand-raw-b");
            EXPECT_EQ(next, header ? make_block(second_fields()) : second_fields().payload) << out;
            EXPECT_EQ(read_file(image), two_blocks()) << "the image changed";
            EXPECT_EQ(std::filesystem::symlink_status(name).type(), before);
            if (std::filesystem::exists(dir.file("victim"))) {
                EXPECT_EQ(read_file(dir.file("victim")), "precious");
            }
            EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
        }
}

TEST(ExtractOutput, ExtractingAnImageNamedLikeItsFirstBlockKeepsTheImage)
{
    temp_dir dir;
    write_file(dir.file("0-4-nand-raw-a"), two_blocks());
    run_result r = run_program({BRANTLE_EXE, "-x", "0-4-nand-raw-a"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("failed to create file,it is the image itself,.//0-4-nand-raw-a\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir.file("0-4-nand-raw-a")), two_blocks());
    EXPECT_EQ(read_file(dir.file("1-5-nand-raw-b")), second_fields().payload);
}
