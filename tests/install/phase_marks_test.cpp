// The phase marks that benchmarks read: only when asked for, on standard
// error, balanced, and without a change to what the install does or prints;
// and what they show of an install's fixed cost.
#include <algorithm>
#include <sstream>

#include "install_fixture.h"

namespace {

struct install_run {
    run_result r;
    std::string flash;
};

install_run install(bool marks)
{
    device d(std::string(ENV_LAYOUT_LINE) + "mtd7 nand size=0x100000\n");
    put_env({"bootcmd=run boot", "fwup_bk_kernel=0"});
    block_fields b;
    b.payload = pattern(5000);
    write_file(d.dir.file("image.rom"), make_rom(rom_fields{}, {make_block(b)}));
    std::vector<std::string> env;
    if (marks)
        env.push_back("BRANTLE_SIM_PHASES=1");
    install_run run;
    run.r = d.brantle_sim({"-e", "image.rom", "-V"}, env);
    run.flash = d.part("mtd7", 0x100000) + d.part("mtd3", 0x20000);
    return run;
}

} // namespace

TEST(PhaseMarks, OnlyWhenAskedAndWithoutChangingTheInstall)
{
    install_run plain = install(false), marked = install(true);
    EXPECT_EQ(plain.r.status, 0) << plain.r.out;
    EXPECT_EQ(marked.r.status, plain.r.status);
    EXPECT_EQ(marked.r.out, plain.r.out);
    EXPECT_TRUE(same_bytes(marked.flash, plain.flash));
    EXPECT_EQ(plain.r.err, "");

    // Every phase ends after it began, inside the run, which comes first
    // and ends last.
    std::istringstream lines(marked.r.err);
    std::string word, name, sign;
    long long ns = 0, last = 0;
    std::vector<std::string> open, seen;
    while (lines >> word >> name >> sign >> ns) {
        ASSERT_EQ(word, "phase");
        EXPECT_GE(ns, last) << name;
        last = ns;
        if (sign == "+") {
            EXPECT_EQ(open.empty(), name == "run") << name;
            open.push_back(name);
            seen.push_back(name);
        } else {
            ASSERT_FALSE(open.empty()) << name;
            EXPECT_EQ(open.back(), name);
            open.pop_back();
        }
    }
    EXPECT_TRUE(lines.eof()) << marked.r.err;
    EXPECT_TRUE(open.empty());
    for (const char *phase : {"run", "unpack", "preflight", "install"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), phase), seen.end()) << phase;
    // One read of the environment for the whole install, and a save for
    // each of fwup_install, fwup_bk and the reset.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "env_read"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "env_save"), 3);
}
