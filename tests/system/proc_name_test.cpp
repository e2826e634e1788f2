// Process names from the command line, and which of them the keep list spares.
#include "platform/emulated/sim.h"
#include "support/run.h"
#include "system/device_control.h"

#include <gtest/gtest.h>

namespace {

// One command line, the name that should come out of it, and whether the shared keep list spares a
// process with it.
struct name_case {
    std::string cmdline;  // the raw bytes of /proc/<pid>/cmdline
    const char *name;     // nullptr: no name
    bool kept;
};

// Puts a zero byte after each argument, the last one included, as the kernel does: {"sh", "-c"}
// becomes the 6 bytes "sh\0-c\0".
std::string args(std::initializer_list<const char *> list)
{
    std::string s;
    for (const char *a : list)
        s += std::string(a) + '\0';
    return s;
}

struct proc_names : ::testing::Test {
    temp_dir dir;
    void SetUp() override { ASSERT_EQ(sim_create(dir.path, ""), 0); }
    void TearDown() override { sim_use_root(""); }
};

TEST_F(proc_names, names_and_keep_list_verdicts)
{
    // The cases keep bare pointers into n256 and x256, so both strings must live as long as the
    // table. The long argument has 300 bytes, and its name is expected to end after 256.
    const std::string long_arg(300, 'x'), n256(256, 'n'), x256(256, 'x');
    // The rows fix how a name is chosen: behind a shell or busybox the next argument names the
    // process, as "telnetd" or "rcS", unless it starts with a dash, as in "sh -c", where the
    // shell's own name stands.
    const name_case cases[] = {
        {args({"/bin/busybox", "telnetd"}), "telnetd", true},
        {args({"/usr/sbin/telnetd", "-l", "/bin/login"}), "telnetd", true},
        {args({"/bin/sh", "/etc/init.d/rcS"}), "rcS", false},
        {args({"/bin/ash", "/etc/rc.local", "start"}), "rc.local", false},
        {args({"sh", "-c", "sleep 9"}), "sh", true},
        {args({"-sh"}), "-sh", true},
        {args({"/sbin/init"}), "/sbin/init", true},
        {args({"/sbin/agetty", "ttyS0"}), "agetty", true},
        {args({"bash"}), "bash", false},
        {args({"ash"}), "ash", false},
        {args({"/bin/sh"}), "/bin/sh", true},        // one argument keeps its directories
        {args({"-/bin/sh"}), "-/bin/sh", true},
        {args({"/usr/bin/player", "--loop"}), "player", false},
        {args({"/bin/busybox"}), "/bin/busybox", false},
        {args({"a", "b"}), "a", false},
        {"", nullptr, true},                          // kernel threads have no command line
        {"ab", nullptr, true},                        // 2 bytes or fewer: no name
        {n256, n256.c_str(), false},                  // all 256 bytes, no zero: cut there
        {long_arg + '\0' + "more", x256.c_str(), false},
    };
    int pid = 100;
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.cmdline.substr(0, 40));
        std::string dir_name = std::to_string(pid++);
        ASSERT_EQ(sim_put_file("proc/" + dir_name + "/cmdline", c.cmdline), 0);
        // One byte more than the longest name, for the closing zero.
        char name[PROC_NAME_MAX + 1];
        int r = proc_name(dir_name.c_str(), name);
        if (c.name) {
            ASSERT_EQ(r, 0);
            EXPECT_EQ(std::string(name), std::string(c.name));
        } else {
            EXPECT_EQ(r, -14);
        }
        // A process without a name counts as kept, so a kill pass leaves it alone.
        EXPECT_EQ(proc_is_kept(dir_name.c_str(), keep_list, KEEP_LIST_COUNT), c.kept ? 1 : 0);
    }
}

TEST_F(proc_names, process_without_command_line_file_is_spared)
{
    // Creates the process folder with a status file but no cmdline, so that opening the command
    // line is what fails.
    ASSERT_EQ(sim_put_file("proc/77/status", "State: Z"), 0);
    char name[PROC_NAME_MAX + 1];
    EXPECT_EQ(proc_name("77", name), -14);
    EXPECT_EQ(proc_is_kept("77", keep_list, KEEP_LIST_COUNT), 1);
}

TEST_F(proc_names, sh_entries_match_only_whole_names)
{
    // "fish" contains "sh" but is not spared by the two shell entries, while the entry "fis"
    // spares it by matching a part of the name.
    ASSERT_EQ(sim_put_file("proc/50/cmdline", args({"/usr/bin/fish", "-x"})), 0);
    const char *sh_only[] = {"sh", "-sh"};
    const char *contains[] = {"fis"};
    EXPECT_EQ(proc_is_kept("50", sh_only, 2), 0);
    EXPECT_EQ(proc_is_kept("50", contains, 1), 1);
}

} // namespace
