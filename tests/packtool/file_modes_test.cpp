// The files that brantle-pack and brantle -x create are data: 0644, never
// executable, whatever their blocks hold.
#include <sys/stat.h>

#include "packtool_fixture.h"

namespace {

// Sets the umask for one test and puts the old one back.
struct umask_for_test {
    mode_t old;
    explicit umask_for_test(mode_t mask) : old(umask(mask)) {}
    ~umask_for_test() { umask(old); }
};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

TEST_F(PackTool, CreatedFilesAre0644)
{
    // The widest umask: the modes asked for are what the files get.
    umask_for_test mask(0);
    write_file(file("script.sh"), std::string(5000, 'a') + "#!/bin/sh\necho hi\n");
    chmod(file("script.sh").c_str(), 0755);
    make_image("fw.rom", {{"script.sh", "--type", "script", "--id", "2", "--name", "run"},
                          {"script.sh", "--type", "nor", "--id", "1", "--name", "rle", "--cypher", "cypher2"}});
    ASSERT_EQ(pack({"block", "script.sh", "--output", "one.blk", "--type", "tool", "--id", "3"}).status, 0);
    mkdir(file("plain").c_str(), 0755);
    mkdir(file("whole").c_str(), 0755);
    ASSERT_EQ(brantle({"-x", "../fw.rom"}, file("plain")).status, 0);
    ASSERT_EQ(brantle({"-x", "../fw.rom", "-g"}, file("whole")).status, 0);
    ASSERT_EQ(pack({"unrle", "plain/1-1-nor-raw-rle", "--output", "rle.plain"}).status, 0);
    for (const char *name : {"fw.rom", "one.blk", "plain/0-2-script-run", "plain/1-1-nor-raw-rle",
                             "whole/0-2-script-run", "whole/1-1-nor-raw-rle", "rle.plain"})
        EXPECT_EQ(mode_of(file(name)), mode_t(0644)) << name;
}

// A stricter umask still counts.
TEST_F(PackTool, CreatedFilesKeepToTheUmask)
{
    umask_for_test mask(077);
    ASSERT_EQ(pack({"create", "fw.rom"}).status, 0);
    EXPECT_EQ(mode_of(file("fw.rom")), mode_t(0600));
}
