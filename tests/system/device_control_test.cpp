// Kill passes, the standalone sequences and background mode on the emulated
// device: which processes are signalled, and what the drivers see, in order.
#include "platform/emulated/sim.h"
#include "support/run.h"
#include "system/device_control.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lines = std::vector<std::string>;

// Builds a new device tree in a scratch folder before each test, so that the processes, control
// files and recorded events of one test do not mix with those of the next.
struct device_control : ::testing::Test {
    temp_dir dir;
    void SetUp() override { ASSERT_EQ(sim_create(dir.path, ""), 0); }
    void TearDown() override { sim_use_root(""); }

    static void add(int pid, std::initializer_list<const char *> args)
    {
        // A failed ASSERT returns from this helper only; the test that called it is marked as
        // failed but runs on.
        ASSERT_EQ(sim_add_process(pid, std::vector<std::string>(args.begin(), args.end())), 0);
    }

    // The events of a stopped process, as one kill pass signals it.
    static lines stopped(int pid)
    {
        // For pid 200 this gives "kill 200 15", "usleep 10000", "kill 200 9": a TERM, 10 ms to end
        // by itself, then a KILL.
        std::string p = std::to_string(pid);
        return {"kill " + p + " 15", "usleep 10000", "kill " + p + " 9"};
    }
};

// Used where the order in which a pass meets the processes is not fixed, so that only the set of
// lines is compared.
lines sorted(lines l)
{
    std::sort(l.begin(), l.end());
    return l;
}

// The output lines of a call, split.
template <class F> lines output_of(F call)
{
    testing::internal::CaptureStdout();
    call();
    std::string out = testing::internal::GetCapturedStdout();
    lines result;
    size_t start = 0, end;
    while ((end = out.find('\n', start)) != std::string::npos) {
        result.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    // Text after the last newline still counts as a line: "a\nb" gives two entries, "a\n" gives
    // one.
    if (start < out.size())
        result.push_back(out.substr(start));
    return result;
}

TEST_F(device_control, kill_pass_signals_only_what_the_keep_list_does_not_spare)
{
    // These ids carry the same name as pid 100, which is stopped, so it can only be their low
    // number that spares them.
    for (int pid = 1; pid <= 9; pid++)
        add(pid, {"bash"});
    // The test's own process also has a name that is not on the list; it must be spared by its id.
    add(int(getpid()), {"bash"});
    add(100, {"bash"});
    add(101, {"/bin/busybox", "telnetd"});
    add(102, {"/bin/sh", "/etc/init.d/rcS"});
    add(103, {"/sbin/getty", "ttyS0"});
    ASSERT_EQ(sim_put_file("proc/104/cmdline", ""), 0);
    // The explicit length 5 keeps the zero byte after the name, as a real command line has it. The
    // entries "self" and "keypad" are not process ids and must not be signalled.
    ASSERT_EQ(sim_put_file("proc/self/cmdline", std::string("bash\0", 5)), 0);
    ASSERT_EQ(sim_put_file("proc/keypad/watchdog", ""), 0);

    int result = 0;
    lines out = output_of([&] { result = kill_procs(keep_list, KEEP_LIST_COUNT); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sorted(out), (lines{"kill proc(pid=100)", "kill proc(pid=102)"}));

    // each process gets its TERM, the pause and its KILL together
    lines events = sim_events();
    // Two processes with three events each. Either may come first, so the pid is read back from
    // the event itself: in "kill 100 15" it starts at index 5.
    ASSERT_EQ(events.size(), 6u);
    lines first(events.begin(), events.begin() + 3), second(events.begin() + 3, events.end());
    EXPECT_EQ(sorted({first[0], second[0]}), (lines{"kill 100 15", "kill 102 15"}));
    EXPECT_EQ(first, stopped(std::stoi(first[0].substr(5))));
    EXPECT_EQ(second, stopped(std::stoi(second[0].substr(5))));
}

TEST_F(device_control, kill_pass_without_a_list_stops_all_but_self_and_the_first_ids)
{
    // All three have a name that the keep list would spare. With no list only the rules about low
    // ids and the caller itself remain, so 200 is stopped.
    add(1, {"/sbin/init"});
    add(int(getpid()), {"/sbin/init"});
    add(200, {"/sbin/init"});
    lines out = output_of([] { EXPECT_EQ(kill_procs(nullptr, 0), 0); });
    EXPECT_EQ(out, lines{"kill proc(pid=200)"});
    EXPECT_EQ(sim_events(), stopped(200));
}

TEST_F(device_control, kill_pass_without_proc)
{
    // rmdir removes only an empty folder, so this has to come before anything is put under proc.
    ASSERT_EQ(rmdir(dir.file("proc").c_str()), 0);
    int result = 0;
    lines out = output_of([&] { result = kill_procs(keep_list, KEEP_LIST_COUNT); });
    EXPECT_EQ(result, -14);
    EXPECT_EQ(out, lines{"opendir /proc failed"});
}

TEST_F(device_control, kill_others_runs_its_steps_in_order)
{
    ASSERT_EQ(sim_add_keypad(), 0);
    add(300, {"/usr/bin/player"});
    add(301, {"-sh"});
    lines out = output_of([] { EXPECT_EQ(kill_others(), 0); });
    EXPECT_EQ(out, lines{"kill proc(pid=300)"}); // gone after the first pass
    // The second pass adds no events: 300 is gone by then, and 301 is a login shell, "-sh", which
    // the list spares.
    lines expected = {"sync", "sleep 1", "write /proc/keypad/watchdog 0"};
    for (const std::string &e : stopped(300))
        expected.push_back(e);
    for (const char *e : {"write /proc/keypad/watchdog 0", "write /proc/keypad/watchdog 0", "sync",
                          "sleep 1"})
        expected.push_back(e);
    EXPECT_EQ(sim_events(), expected);
}

TEST_F(device_control, kill_others_goes_on_without_proc_or_watchdog)
{
    ASSERT_EQ(rmdir(dir.file("proc").c_str()), 0);
    lines out = output_of([] { EXPECT_EQ(kill_others(), 0); });
    // Two lines show that both passes were tried. The watchdog file is missing as well, so its
    // writes leave no event, and still the call returns 0.
    EXPECT_EQ(out, (lines{"opendir /proc failed", "opendir /proc failed"}));
    EXPECT_EQ(sim_events(), (lines{"sync", "sleep 1", "sync", "sleep 1"}));
}

// The part that is the same for each reboot expected here; what the DSP driver is told comes
// before it.
const lines reboot_tail = {
    "sync",
    "sleep 1",
    "write /proc/keypad/lcd_bklight 0",
    "usleep 500000",
    "write /proc/keypad/watchdog 201",
    "usleep 500000",
    "write /proc/keypad/watchdog 1",
};

lines with_tail(lines head)
{
    head.insert(head.end(), reboot_tail.begin(), reboot_tail.end());
    return head;
}

TEST_F(device_control, reboot_sequence_by_dsp_driver)
{
    struct {
        const char *what;
        bool dsplink, reset;
        lines head;
    } cases[] = {
        {"with reset", true, true,
         {"write /proc/dsplink/bklight 0", "usleep 500000", "write /proc/dsplink/reset 1"}},
        {"rstsw and rsthw", true, false,
         {"write /proc/dsplink/bklight 0", "usleep 500000", "write /proc/dsplink/rstsw 1",
          "write /proc/dsplink/rsthw 1"}},
        {"no DSP", false, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own device, so its events start empty and the drivers of the case
        // before are not there.
        temp_dir d;
        ASSERT_EQ(sim_create(d.path, ""), 0);
        ASSERT_EQ(sim_add_keypad(), 0);
        // The braces stay because ASSERT_EQ expands to an if with an else, which would be
        // ambiguous under a bare if.
        if (c.dsplink) {
            ASSERT_EQ(sim_add_dsplink(c.reset), 0);
        }
        EXPECT_EQ(reboot_device(0), 0);
        EXPECT_EQ(sim_events(), with_tail(c.head));
    }
}

TEST_F(device_control, reboot_with_wait_ends_the_process_with_status_0)
{
    ASSERT_EQ(sim_add_keypad(), 0);
    // Text still buffered at the fork would be copied into the child and could be printed a second
    // time when the child exits.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        reboot_device(1);
        _exit(99); // it must not return
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    lines expected = with_tail({});
    expected.push_back("sleep 60000");
    // The parent reads what the child recorded, so the events must outlive the process that caused
    // them.
    EXPECT_EQ(sim_events(), expected);
}

TEST_F(device_control, control_file_reads_and_writes)
{
    ASSERT_EQ(sim_put_file("proc/dsplink/state", "ready"), 0);
    EXPECT_EQ(proc_write("/proc/dsplink/missing", "1"), -5);
    EXPECT_EQ(proc_write("/proc/dsplink/state", "1"), 0);
    char buf[16];
    EXPECT_EQ(proc_read("/proc/dsplink/state", buf, 3), 3);
    // Three of the five bytes of "ready" were asked for. The string is built with a length, as the
    // test does not count on a zero behind them.
    EXPECT_EQ(std::string(buf, 3), "rea");
    EXPECT_EQ(proc_read("/proc/dsplink/missing", buf, 3), -5);
    // Neither the failed write nor the two reads leave an event.
    EXPECT_EQ(sim_events(), lines{"write /proc/dsplink/state 1"});
}

// Runs daemonize in a child, so that only that child's parent side ends;
// the detached grandchild reports its ids through a pipe.
TEST(daemonize, parent_ends_with_0_and_the_child_carries_on_in_a_new_session)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // A mask other than 0 is set first; otherwise the check for a cleared mask would prove
        // nothing.
        umask(022);
        if (daemonize() != 0)
            _exit(98);
        // umask returns the mask that was in force before the call, which is how the one left by
        // daemonize is read.
        int ids[3] = {int(getpid()), int(getsid(0)), int(umask(0))};
        _exit(write(report[1], ids, sizeof ids) == sizeof ids ? 0 : 97);
    }
    // With this end closed here, the read below returns 0 instead of waiting forever if the
    // grandchild ends without reporting.
    close(report[1]);
    int status = 0;
    // This sees only the exit of the process that called daemonize. The grandchild's own exit
    // codes, 97 and 98 among them, do not arrive here when it is detached; its failure shows as a
    // short read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int ids[3] = {};
    ASSERT_EQ(read(report[0], ids, sizeof ids), ssize_t(sizeof ids));
    close(report[0]);
    EXPECT_NE(ids[0], int(child));
    // The leader of a session has a session id equal to its own process id.
    EXPECT_EQ(ids[1], ids[0]); // a session of its own
    EXPECT_EQ(ids[2], 0);      // file-creation mask cleared
}

} // namespace
