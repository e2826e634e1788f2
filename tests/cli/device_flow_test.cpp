// The main flow around the command, on the emulated device: the watchdog,
// the reboot after success only, stopping the other processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/emulated/sim.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

struct device {
    temp_dir dir;
    std::string rom;
    device()
    {
        sim_create(dir.file("dev"), "mtd3 nor size=0x40000 erasesize=0x10000\n");
        sim_add_keypad();
        sim_add_process(4321, {"/usr/bin/player", "--loop"});
        block_fields b;
        b.payload = "data";
        rom = dir.file("image.rom");
        write_file(rom, make_rom(rom_fields{}, {make_block(b)}));
    }
    ~device() { sim_use_root(""); }
    run_result brantle_sim(std::vector<std::string> args)
    {
        args.insert(args.begin(), BRANTLE_SIM_EXE);
        return run_program(args, dir.path, {"BRANTLE_SIM_ROOT=" + dir.file("dev")});
    }
};

bool has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(MainFlow, RebootsOnlyAfterASuccess)
{
    // The two watchdog writes, 201 and 1, are expected exactly when the run ends in a reboot.
    struct {
        std::vector<std::string> args;
        int status;
        bool rebooted;
        bool watchdog_zero;
    } cases[] = {
        {{"-I", "image.rom", "-r"}, 0, true, false},
        {{"-i", "missing.rom", "-r"}, 2, false, false},
        // the block's partition mtd7 is missing: the image is refused
        // before the watchdog hears anything, and nothing reboots
        {{"-e", "image.rom", "-r"}, 1, false, false},
        {{"-e", "missing.rom", "-r"}, 2, false, false},
        {{"-I", "image.rom"}, 0, false, false},
    };
    for (auto &c : cases) {
        // A new device for each row, so events of earlier rows are not counted.
        device d;
        run_result r = d.brantle_sim(c.args);
        std::vector<std::string> events = sim_events();
        std::string where = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.status, c.status) << where << "\n" << r.out;
        EXPECT_EQ(has(events, "write /proc/keypad/watchdog 201"), c.rebooted) << where;
        EXPECT_EQ(has(events, "write /proc/keypad/watchdog 1"), c.rebooted) << where;
        EXPECT_EQ(has(events, "write /proc/keypad/watchdog 0"), c.watchdog_zero) << where;
    }
}

TEST(MainFlow, KillStopsTheOtherProcessesBeforeTheCommand)
{
    device d;
    // The command itself fails with 2, yet the kill is on record, so it does not depend on the
    // command's success.
    run_result r = d.brantle_sim({"-k", "-i", "missing.rom"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(sim_events(), "kill 4321 15"));
    // Each new device becomes the current one, and sim_events then reads its events, though the
    // earlier ones are still alive.
    device quiet;
    quiet.brantle_sim({"-i", "image.rom"});
    EXPECT_FALSE(has(sim_events(), "kill 4321 15"));
    device standalone;
    // -q asks for both kill and reboot, but the image is refused for its missing partition before
    // either takes place.
    r = standalone.brantle_sim({"-q", "-e", "image.rom"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> events = sim_events();
    EXPECT_FALSE(has(events, "kill 4321 15")) << "a refused image leaves every process running";
    EXPECT_FALSE(has(events, "write /proc/keypad/watchdog 201")) << "a failed install never reboots";
}

// Outside a device folder, brantle-sim says once which folder and layout file
// it looked for, and makes neither.
TEST(MainFlow, AMissingDeviceFolderIsNamedOnce)
{
    const std::string no_folder = "brantle-sim: no device folder ./brantle-device, so no layout file "
                                  "./brantle-device/layout (run it in the folder that holds the "
                                  "device folder, or set BRANTLE_SIM_ROOT)\n";
    const std::string no_layout = "brantle-sim: no layout file ./brantle-device/layout in the device "
                                  "folder ./brantle-device\n";
    struct {
        const char *what;
        bool folder;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no folder, -e", false, {"-e", "image.rom"}, 1, no_folder},
        {"no folder, -e -s -m", false, {"-e", "image.rom", "-s", "-m"}, 1, no_folder},
        {"a folder without layout, -e", true, {"-e", "image.rom"}, 1, no_layout},
        {"a folder without layout, -e -s", true, {"-e", "image.rom", "-s"}, 0, no_layout},
    };
    for (auto &c : cases) {
        temp_dir dir;
        block_fields one, two;
        two.id = 8, two.name = "rootfs";
        write_file(dir.file("image.rom"), make_rom(rom_fields{}, {make_block(one), make_block(two)}));
        if (c.folder)
            std::filesystem::create_directories(dir.file("brantle-device"));
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), BRANTLE_SIM_EXE);
        run_result r = run_program(argv, dir.path, {"BRANTLE_SIM_ROOT="});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(std::filesystem::exists(dir.file("brantle-device")), c.folder) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("brantle-device/layout"))) << c.what;
    }
}
