// The update's record when the environment cannot be saved: the install
// goes on, and every step of the record tries again and says why it failed.
#include "install_fixture.h"

TEST(EnvRecord, AFailingSaveIsTriedAtEveryStep)
{
    device d("mtd3 nor size=0x20000 erasesize=0x10000 writesize=1 erase_fail=0x0\n"
             "mtd7 nand size=0x100000\n");
    const std::vector<std::string> before = {"bootcmd=run boot", "fwup_bk_kernel=0"};
    put_env(before);
    block_fields b;
    b.payload = pattern(5000);
    run_result r = d.install(make_rom(rom_fields{}, {make_block(b)}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_bytes(d.part("mtd7", 5000), b.payload));
    EXPECT_EQ(env_entries(), before) << "nothing was saved over it";
    const std::string failed = "failed to lseek erase,Input/output error\n";
    size_t saves = 0;
    for (size_t at = r.out.find(failed); at != std::string::npos; at = r.out.find(failed, at + 1))
        saves++;
    EXPECT_EQ(saves, 3u) << r.out; // fwup_install, fwup_bk, the reset
}
