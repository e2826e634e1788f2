// The power-cut sweep: an install cut at each of its flash-changing
// operations in turn never leaves an environment that calls the update done
// while a partition differs from the image, and a second install without a
// cut always ends where a clean install ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "install/install_fixture.h"

namespace {

// Small on purpose: every flash-changing operation is one run of the tool.
const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd7 nand size=0x10000 erasesize=0x4000 writesize=512 oobsize=16 bad=0x4000\n"
    "mtd5 nand size=0x10000 erasesize=0x4000 writesize=512 oobsize=16\n"
    "mtd6 nor size=0x20000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x10000 sector=512\n";

struct part_size {
    const char *name;
    uint64_t size;
    uint32_t pages; // NAND: pages whose OOB areas count too
};
const part_size PARTS[] = {
    {"mtd7", 0x10000, 128}, {"mtd5", 0x10000, 128}, {"mtd6", 0x20000, 0}, {"mmcblk0p2", 0x10000, 0}};
const char BACKUP_PART[] = "mtd5"; // the kernel's backup copy

const std::vector<std::string> ENV_BEFORE = {"bootcmd=boot", "fwup_bk_kernel=1"};

std::string sample_image()
{
    return make_rom(rom_fields{}, {
        packed_block(pattern(1500, 1), ROM_BLK_T_NAND_RAW, 7, "kernel", ROM_BLK_CT_CYPHER1),
        packed_block(pattern(3000, 2), ROM_BLK_T_NOR_RAW, 6, "rootfs"),
        packed_block(pattern(1500, 3), ROM_BLK_T_EMMC_RAW, 2, "data", ROM_BLK_CT_CYPHER3),
    });
}

// The bytes of one partition, its OOB areas included.
std::string part_bytes(const part_size &p)
{
    return sim_read(p.name, 0, p.size) + (p.pages ? sim_read_oob(p.name, 0, p.pages) : "");
}

struct device_state {
    std::map<std::string, std::string> parts;
    std::string env; // the environment partition's first 4 KiB
};

device_state state_now()
{
    device_state s;
    for (const part_size &p : PARTS)
        s.parts[p.name] = part_bytes(p);
    s.env = sim_read(ENV_PART, 0, 4096);
    return s;
}

// A device as the sweep starts it: the environment asks for the backup.
struct sweep_device : device {
    sweep_device() : device(LAYOUT) { put_env(ENV_BEFORE); }
    run_result install_cut(const std::string &image, uint64_t cut) const
    {
        return install_cut(image, strf("%llu", (unsigned long long)cut));
    }
    // "exit": the power fails as the install ends, after its last operation.
    run_result install_cut(const std::string &image, const std::string &cut) const
    {
        write_file(dir.file("image.rom"), image);
        return brantle_sim({"-e", "image.rom"}, {"BRANTLE_SIM_POWER_CUT=" + cut});
    }
};

struct sweep_figures {
    int cuts = 0, in_env_save = 0, violations = 0;
};

void violation(sweep_figures *f, uint64_t cut, const std::string &what)
{
    f->violations++;
    ADD_FAILURE() << "cut at operation " << cut << ": " << what;
}

// What the cut left: an environment that still says the update is under
// way, or one the cut destroyed; never "done" over a partition that differs.
void check_cut_state(sweep_figures *f, uint64_t cut, const device_state &clean, const device_state &before)
{
    std::vector<std::string> env = env_entries();
    if (env == std::vector<std::string>{"<bad crc>"}) {
        f->in_env_save++;
        return;
    }
    std::string install;
    for (const std::string &e : env)
        if (e.rfind("fwup_install=", 0) == 0)
            install = e.substr(13);
    device_state now = state_now();
    if (install == "0" && now.parts != clean.parts)
        violation(f, cut, "fwup_install says 0 while a partition differs from the image");
    else if (install.empty() && now.parts != before.parts)
        violation(f, cut, "partitions changed before the update was recorded");
    else if (install != "0" && install != "1" && !install.empty())
        violation(f, cut, "fwup_install holds " + install);
}

// A second install without a cut ends where a clean install ends; after a
// cut inside an environment save the environment stays as the cut left it,
// and so does the backup, which only the lost environment asked for.
void check_second_install(sweep_figures *f, uint64_t cut, const sweep_device &d,
                          const device_state &clean, bool env_lost)
{
    device_state cut_state = state_now();
    run_result again = d.install(sample_image());
    if (again.status != 0)
        return violation(f, cut, "the second install failed:\n" + again.out);
    device_state now = state_now();
    for (const part_size &p : PARTS) {
        bool backup_lost = env_lost && p.name == std::string(BACKUP_PART);
        const std::string &want = backup_lost ? cut_state.parts[p.name] : clean.parts.at(p.name);
        if (now.parts[p.name] != want)
            violation(f, cut, std::string(p.name) + " differs after the second install");
    }
    if (now.env != (env_lost ? cut_state.env : clean.env))
        violation(f, cut, "the environment differs after the second install");
    if (!sim_violations().empty())
        violation(f, cut, "a flash rule was broken: " + sim_violations()[0]);
}

} // namespace

TEST(PowerCut, SweepOverEveryFlashOperation)
{
    std::string image = sample_image();
    device_state before, clean;
    uint64_t count = 0;
    {
        sweep_device d;
        before = state_now();
        run_result r = d.install(image);
        ASSERT_EQ(r.status, 0) << r.out;
        count = sim_flash_ops();
        clean = state_now();
        ASSERT_NE(clean.parts.at(BACKUP_PART), before.parts.at(BACKUP_PART)) << "the backup was made";
    }
    ASSERT_GT(count, 0u);
    sweep_figures f;
    for (uint64_t cut = 1; cut <= count; cut++) {
        sweep_device d;
        run_result r = d.install_cut(image, cut);
        f.cuts++;
        if (r.status != SIM_POWER_CUT_STATUS) {
            violation(&f, cut, strf("status %d instead of a power cut", r.status));
            continue;
        }
        int inside_before = f.in_env_save;
        check_cut_state(&f, cut, clean, before);
        sim_clear_events();
        check_second_install(&f, cut, d, clean, f.in_env_save != inside_before);
    }
    {
        // Right after the last operation the final save says the update is
        // done: by then every partition must be on the device, so an eMMC
        // write left unflushed shows here.
        sweep_device d;
        run_result r = d.install_cut(image, "exit");
        f.cuts++;
        if (r.status != 0)
            violation(&f, count + 1, strf("status %d after the last operation", r.status));
        else
            check_cut_state(&f, count + 1, clean, before);
    }
    printf("power-cut sweep: %d cut points, %d inside environment saves, %d violations\n", f.cuts,
           f.in_env_save, f.violations);
    RecordProperty("cut_points", f.cuts);
    RecordProperty("inside_environment_saves", f.in_env_save);
    RecordProperty("violations", f.violations);
    EXPECT_EQ(f.cuts, int(count) + 1);
    EXPECT_EQ(f.violations, 0);
}

// The record as a cut at each operation finds it: fwup_install "1" before
// the first block, fwup_bk "1" once the walk is done and while the backup
// is made, and both set back by the final reset.
TEST(PowerCut, TheRecordAtEachMoment)
{
    std::string image = make_rom(rom_fields{}, {packed_block(pattern(3000, 4), ROM_BLK_T_NOR_RAW, 7, "kernel")});
    const std::string layout = std::string(ENV_LAYOUT_LINE) + "mtd5 nor size=0x10000 erasesize=0x10000\n"
                                                              "mtd7 nor size=0x10000 erasesize=0x10000\n";
    uint64_t count = 0;
    {
        device d(layout);
        put_env(ENV_BEFORE);
        ASSERT_EQ(d.install(image).status, 0);
        count = sim_flash_ops();
    }
    std::vector<std::vector<std::string>> moments;
    for (uint64_t cut = 1; cut <= count + 1; cut++) {
        device d(layout);
        put_env(ENV_BEFORE);
        write_file(d.dir.file("image.rom"), image);
        std::string at = cut > count ? "exit" : strf("%llu", (unsigned long long)cut);
        d.brantle_sim({"-e", "image.rom"}, {"BRANTLE_SIM_POWER_CUT=" + at});
        std::vector<std::string> env = env_entries();
        if (env != std::vector<std::string>{"<bad crc>"} && (moments.empty() || moments.back() != env))
            moments.push_back(env);
    }
    const std::vector<std::vector<std::string>> want = {
        ENV_BEFORE,
        {"bootcmd=boot", "fwup_bk_kernel=1", "fwup_install=1"},
        {"bootcmd=boot", "fwup_bk_kernel=1", "fwup_install=1", "fwup_bk=1"},
        {"bootcmd=boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0", "fwup_bk=0", "fwup_install=0"},
    };
    EXPECT_EQ(moments, want);
}
