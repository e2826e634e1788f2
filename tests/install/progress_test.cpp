// --progress on a NAND + NOR + eMMC install with a backup pass: the total
// is known before the walk, the shares rise to 100 no faster than the
// interval allows on the emulator's clock, and standard output stays as it
// is without the option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/options.h"
#include "install/install_fixture.h"
#include "install/preflight/preflight.h"
#include "install/progress.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd7 nand size=0x40000 erasesize=0x4000 writesize=2048 oobsize=64 bad=0x4000\n"
    "mtd5 nand size=0x40000 erasesize=0x4000 writesize=2048 oobsize=64\n"
    "mtd6 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x80000 sector=512\n";

const size_t KERNEL = 90000, ROOTFS = 200000, DATA = 300000;

std::string sample_image()
{
    return make_rom(rom_fields{}, {
        packed_block(pattern(KERNEL, 1), ROM_BLK_T_NAND_RAW, 7, "kernel", ROM_BLK_CT_CYPHER1),
        packed_block(pattern(ROOTFS, 2), ROM_BLK_T_NOR_RAW, 6, "rootfs"),
        packed_block(pattern(DATA, 3), ROM_BLK_T_EMMC_RAW, 2, "data", ROM_BLK_CT_CYPHER3),
        packed_block("#!/bin/sh\n", ROM_BLK_T_SCRIPT, 0, "post"),
    });
}

std::vector<int> shares(const std::string &err)
{
    std::vector<int> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        char *end = nullptr;
        long v = strtol(line.c_str(), &end, 10);
        EXPECT_TRUE(!line.empty() && *end == '\0') << "not a number: " << line;
        out.push_back(int(v));
    }
    return out;
}

} // namespace

// The bytes the walk and the backups decode, from the headers and the
// environment: the declared LZMA size, the stored length otherwise, and
// nothing for a block that is not installed or not selected.
TEST(Progress, TheTotalIsKnownBeforeTheWalk)
{
    struct {
        const char *what;
        std::vector<std::string> env;
        std::vector<int> option;
        uint64_t total;
    } cases[] = {
        {"every block, the kernel backup", {"fwup_bk_kernel=1"}, {}, KERNEL + ROOTFS + DATA + KERNEL},
        {"no backup asked for", {}, {}, KERNEL + ROOTFS + DATA},
        {"-o 6", {"fwup_bk_kernel=1"}, {6}, ROOTFS},
        {"-o 5,2: the backup and the eMMC block", {"fwup_bk_kernel=1"}, {5, 2}, DATA + KERNEL},
    };
    for (auto &c : cases) {
        device d(LAYOUT);
        put_env(c.env);
        write_file(d.dir.file("image.rom"), sample_image());
        tool_options saved = g_options;
        reset_tool_options(&g_options);
        g_options.cmd = 1;
        for (int id : c.option)
            g_options.option_ids[g_options.option_count++] = id;
        sim_use_root(d.root());
        preflight_result result;
        testing::internal::CaptureStdout();
        int rc = preflight_image(d.dir.file("image.rom").c_str(), 0, &result);
        std::string out = testing::internal::GetCapturedStdout();
        g_options = saved;
        EXPECT_EQ(rc, 0) << c.what << "\n" << out;
        EXPECT_EQ(result.install_bytes, c.total) << c.what;
    }
}

// On a clock that moves ms_per_op with each flash operation: the shares
// from 0 to 100, rising, and no more lines than the interval allows.
TEST(Progress, SharesRiseToOneHundredThrottled)
{
    struct {
        int ms_per_op;
        size_t at_least; // lines: 0, the shares in between, 100
    } cases[] = {
        {1000, 8}, // a line at nearly every piece decoded
        {5, 2},    // a few lines in all
    };
    std::string out;
    for (auto &c : cases) {
        device d(LAYOUT);
        put_env({"fwup_bk_kernel=1"});
        write_file(d.dir.file("image.rom"), sample_image());
        run_result r = d.brantle_sim({"-e", "image.rom", "--progress"},
                                     {strf("BRANTLE_SIM_CLOCK_MS_PER_OP=%d", c.ms_per_op)});
        SCOPED_TRACE(strf("%d ms an operation\n", c.ms_per_op) + r.err);
        ASSERT_EQ(r.status, 0) << r.out;
        uint64_t ops = sim_flash_ops();
        std::vector<int> got = shares(r.err);
        ASSERT_GE(got.size(), c.at_least);
        EXPECT_EQ(got.front(), 0);
        EXPECT_EQ(got.back(), 100);
        for (size_t i = 1; i < got.size(); i++)
            EXPECT_GT(got[i], got[i - 1]);
        // A line as it starts and one at the end, and in between no more
        // than one an interval.
        uint64_t elapsed_ns = ops * uint64_t(c.ms_per_op) * 1000000;
        EXPECT_LE(got.size(), elapsed_ns / PROGRESS_INTERVAL_NS + 2) << ops << " operations";
        out = r.out;
    }
    device plain(LAYOUT);
    put_env({"fwup_bk_kernel=1"});
    run_result without = plain.install(sample_image());
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(without.out, out);
    EXPECT_EQ(without.err, "");
}

// A failed install ends without 100.
TEST(Progress, AFailedInstallEndsShortOfOneHundred)
{
    device d(LAYOUT + "mtd8 nor size=0x10000 erasesize=0x10000 write_fail=0x100\n");
    put_env({});
    std::string image = make_rom(rom_fields{}, {packed_block(pattern(KERNEL, 1), ROM_BLK_T_NAND_RAW, 7, "kernel"),
                                              packed_block(pattern(3000, 2), ROM_BLK_T_NOR_RAW, 8, "bad")});
    run_result r = d.install(image, {"--progress"});
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<int> got = shares(r.err);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.back(), 100) << r.err;
}

namespace {

// Runs brantle-sim with standard error (and, with both, standard output) on
// a pseudo-terminal in raw mode, so that the bytes are as written: what the
// terminal received, and standard output when it went elsewhere.
struct terminal_run {
    std::string tty, out;
    int status = -1;
};

terminal_run run_on_terminal(const device &d, const std::vector<std::string> &args, bool both)
{
    terminal_run t;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0)
        return t;
    std::string slave_name = ptsname(master);
    char out_tmpl[] = "/tmp/brantle-out-XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    unlink(out_tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        dup2(slave, 2);
        dup2(both ? slave : out_fd, 1);
        if (chdir(d.dir.path.c_str()) != 0)
            _exit(127);
        setenv("BRANTLE_SIM_ROOT", d.root().c_str(), 1);
        std::vector<char *> argv = {const_cast<char *>(BRANTLE_SIM_EXE)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) // EIO once the program has ended
        t.tty.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    lseek(out_fd, 0, SEEK_SET);
    while ((n = read(out_fd, buf, sizeof buf)) > 0)
        t.out.append(buf, size_t(n));
    close(out_fd);
    close(master);
    return t;
}

} // namespace

// On a terminal the share is a bar redrawn in place, ended by its line end
// at 100; a message on the same terminal starts on a line of its own.
TEST(Progress, OnATerminalABar)
{
    const std::string empty = "\r[" + std::string(40, ' ') + "]   0%";
    const std::string full = "\r[" + std::string(40, '#') + "] 100%\n";
    // the writer thread's line (mtd7's bad block), then the walk's own
    const std::string lines = "Bad block at 4000, from 4000 will be skipped\n"
                              "kernel backup start\nkernel backup end\n";
    for (bool both : {false, true}) {
        device d(LAYOUT);
        put_env({"fwup_bk_kernel=1"});
        write_file(d.dir.file("image.rom"), sample_image());
        terminal_run t = run_on_terminal(d, {"-e", "image.rom", "--progress"}, both);
        SCOPED_TRACE(both ? "standard output on the terminal too" : "standard output elsewhere");
        EXPECT_EQ(t.status, 0) << t.out;
        EXPECT_EQ(t.tty.rfind(empty, 0), 0u) << t.tty;
        ASSERT_GE(t.tty.size(), full.size());
        EXPECT_EQ(t.tty.substr(t.tty.size() - full.size()), full) << t.tty;
        if (both) {
            EXPECT_NE(t.tty.find("%\n" + lines), std::string::npos) << t.tty;
        } else {
            EXPECT_EQ(t.tty.find('\n'), t.tty.size() - 1) << t.tty;
            EXPECT_EQ(t.out, lines);
        }
    }
}
