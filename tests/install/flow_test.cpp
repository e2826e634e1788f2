// -e as the main flow runs it: the verbose lines of a NAND install, the
// standalone order of events, and a process whose output goes nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/install_fixture.h"

namespace {

// The second of mtd4's four erase blocks is bad, so three good blocks (393216 bytes) remain, and a
// payload over 131072 bytes has to step across the gap. ENV_LAYOUT_LINE is a plain constant array
// in another translation unit, so it is ready when this string is built at start-up; a std::string
// there would have no such guarantee.
const std::string NAND_LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd4 nand size=0x80000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x20000\n"
    "mmcblk0p2 emmc size=0x100000\n";

size_t index_of(const std::vector<std::string> &events, const std::string &event, size_t from = 0)
{
    // The result counts from the start of events even when from is not 0. A missing event gives
    // events.size(), which callers must test before indexing; from must not exceed the size.
    auto it = std::find(events.begin() + long(from), events.end(), event);
    return size_t(it - events.begin());
}

// Runs brantle-sim in the device's folder after prepare ran in the child.
int run_prepared(const device &d, std::vector<std::string> args, void (*prepare)())
{
    args.insert(args.begin(), BRANTLE_SIM_EXE);
    std::string root = "BRANTLE_SIM_ROOT=" + d.root();
    // The arguments and root are built before the fork, so the child inherits its own copies. What
    // prepare does to descriptors and signals stays in the child and leaves the test process as it
    // was.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(d.dir.path.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer instead of copying the text, so root has to stay alive until
        // execv.
        putenv(const_cast<char *>(root.c_str()));
        // Closed descriptors and default signal actions carry over execv, so the program starts in
        // the state prepare leaves.
        prepare();
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal maps to 128 plus its number, as in a shell: SIGPIPE (13) gives 141, so it
    // cannot pass for status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(Flow, VerboseNandInstallLineForLine)
{
    device d(NAND_LAYOUT);
    put_env({"bootcmd=run boot"});
    std::string payload = pattern(150000, 1);
    rom_fields rom;
    std::string block = packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "kernel");
    std::string image = make_rom(rom, {block});
    run_result r = d.install(image, {"-V"});
    EXPECT_EQ(r.status, 0);
    std::string expected =
        "execute rom:image.rom\n"
        "rom unsigned,no trusted keys in /etc/brantle/keys,image.rom\n" // a device without keys
        "preflight:1 blocks,0 to skip\n" // the one line of the check before the install
        "rom magic       :0xad24ec0b\n"
        "rom hsize       :128\n" +
        strf("rom hcrc        :0x%08x\n", get_be32(image, ROM_FIELD(hcrc))) +
        "rom format      :0x00000002\n"
        "rom flags       :0x00000000\n"
        "rom lenght      :150128\n"
        "rom verify      :0xffffffff\n"
        "rom blocks      :1\n"
        "rom dev id      :3\n"
        "rom dev name    :board\n"
        "rom oem name    :oem\n"
        "rom version     :v1.2.3\n"
        "blk index       :0\n"
        "blk offset      :128\n"
        "blk header      :128\n"
        "blk magic       :0xeb9f56c9\n"
        "blk hsize       :0x00000080\n" +
        strf("blk good hcrc   :0x%08x\n", get_be32(block, BLK_FIELD(hcrc))) +
        "blk flags       :0\n"
        "blk lenght      :150000\n"
        "blk total       :150128\n"
        "blk none verify :0xffffffff\n"
        "blk type        :4\n"
        "blk id          :4\n"
        "blk name        :kernel\n"
        "blk version     :1.0\n"
        "blk cypher      :none\n"
        "blk data        :raw\n"
        "open mtd:/dev/mtd4\n"
        "info mtd:type=nand,size=524288,block=131072,page=2048,oob=64  \n"
        "erase mtd:from 0x00000000 to 0x00080000...\n"
        "\rErasing 128 Kibyte @ 0 --  0 % complete.Skipping bad block at 0x00020000\n"
        "\rErasing 128 Kibyte @ 40000 -- 50 % complete.\rErasing 128 Kibyte @ 60000 -- 75 % complete.\n"
        "decode2flash: write align=131072:2048\n"
        "decode: cypher(0)\n"
        "decode      :65536   ,mtd_offset:0x00000000,buf_offset:0       \n"
        "decode      :65536   ,mtd_offset:0x00000000,buf_offset:65536   \n"
        "write       :131072  ,mtd_offset:0x00000000,buf_offset:0       \n"
        "Writing data to offset 0x00000000:0x00000000,raw\n"
        "decode      :18928   ,mtd_offset:0x00020000,buf_offset:0       \n"
        "write pad = 18928 ,align = 20480 \n"
        "Writing data to offset 0x00020000:0x00020000,raw\n"
        "Bad block at 20000, from 20000 will be skipped\n"
        "Writing data to offset 0x00020000:0x00040000,raw\n"
        "decode: 150000   ?=150000   done\n"
        "blk execute:done\n"
        "rom execute:done\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(d.part("mtd4", 0x20000), payload.substr(0, 0x20000));
    EXPECT_EQ(d.part("mtd4", 0x80000).substr(0x40000, 150000 - 0x20000), payload.substr(0x20000));
}

// -q: the kill passes, the watchdog "0", the install, then the reboot
// sequence; a failing install never reaches the reboot. (An image the
// check before the install refuses stops nothing: preflight_test.)
TEST(Flow, StandaloneOrderOfEvents)
{
    const std::vector<std::string> reboot = {
        "write /proc/dsplink/bklight 0", "usleep 500000", "write /proc/dsplink/reset 1", "sync",
        "sleep 1", "write /proc/keypad/lcd_bklight 0", "usleep 500000",
        "write /proc/keypad/watchdog 201", "usleep 500000", "write /proc/keypad/watchdog 1",
        "sleep 60000"};
    for (bool fails : {false, true}) {
        // a flush that fails is only found by the install itself
        device d(fails ? NAND_LAYOUT + "mmcblk0p3 emmc size=0x100000 fsync_fail=1\n" : NAND_LAYOUT);
        put_env({"bootcmd=run boot"});
        sim_add_keypad();
        sim_add_dsplink();
        sim_add_process(4321, {"/usr/bin/player"});
        uint32_t id = fails ? 3 : 2;
        run_result r = d.install(make_rom(rom_fields{}, {packed_block("data", ROM_BLK_T_EMMC_RAW, id, "d")}),
                                 {"-q"});
        EXPECT_EQ(r.status, fails ? 1 : 0) << r.out;
        std::vector<std::string> events = sim_events();
        size_t killed = index_of(events, "kill 4321 9");
        ASSERT_LT(killed, events.size());
        size_t zero = events.size() - (fails ? 4 : 3 + reboot.size());
        ASSERT_LT(killed, zero);
        EXPECT_EQ(events[zero], "write /proc/keypad/watchdog 0") << "before the install";
        EXPECT_EQ(events[zero + 1], strf("blkroset mmcblk0p%u 0", id)) << "made writable by the install";
        EXPECT_EQ(events[zero + 2], strf("fsync mmcblk0p%u", id)) << "the install";
        if (fails) {
            EXPECT_EQ(events[zero + 3], "fault mmcblk0p3 fsync_fail");
            continue;
        }
        EXPECT_EQ(std::vector<std::string>(events.begin() + long(zero) + 3, events.end()), reboot);
    }
}

// With its standard output closed, or read by nobody, the install still
// runs to its end, and no message lands in a file or partition.
TEST(Flow, OutputThatGoesNowhere)
{
    struct {
        const char *what;
        void (*prepare)();
    } cases[] = {
        {"descriptors 0, 1 and 2 closed", [] { close(0); close(1); close(2); }},
        {"a pipe whose reader is gone", [] {
             int p[2];
             if (pipe(p) == 0) {
                 dup2(p[1], 1);
                 close(p[0]);
                 close(p[1]);
             }
             signal(SIGPIPE, SIG_DFL);
         }},
    };
    for (auto &c : cases) {
        device d(NAND_LAYOUT);
        put_env({"bootcmd=run boot"});
        std::string payload = pattern(200000, 2);
        std::string image = make_rom(rom_fields{}, {packed_block(payload, ROM_BLK_T_EMMC_RAW, 2, "d")});
        write_file(d.dir.file("image.rom"), image);
        int status = run_prepared(d, {"-V", "-e", "image.rom"}, c.prepare);
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_TRUE(same_bytes(d.part("mmcblk0p2", payload.size() + 448), payload + erased(192) + std::string(256, 0))) << c.what;
        EXPECT_TRUE(same_bytes(read_file(d.dir.file("image.rom")), image)) << c.what;
        EXPECT_EQ(env_entries().back(), "fwup_install=0") << c.what;
    }
}

// -h: the caller gets status 0 at once, and the install runs on in the
// background to its end.
TEST(Flow, BackgroundInstallRunsToItsEnd)
{
    device d(NAND_LAYOUT);
    put_env({"bootcmd=run boot"});
    std::string payload = pattern(100000, 3);
    run_result r = d.install(make_rom(rom_fields{}, {packed_block(payload, ROM_BLK_T_EMMC_RAW, 2, "d")}),
                             {"-h"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (int tries = 0; tries < 200 && env_entries().back() != "fwup_install=0"; tries++)
        usleep(50000);
    EXPECT_EQ(env_entries().back(), "fwup_install=0");
    EXPECT_EQ(d.part("mmcblk0p2", payload.size()), payload);
}
