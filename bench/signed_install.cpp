// What a signature costs an install: a 64 MiB plain NAND block installed by
// brantle-sim -e onto an emulated chip with flash timing (a page program of
// 200 us and a block erase of 1.5 ms, as on common SLC NAND), once on a
// device without trusted keys and once, signed, on a device that trusts the
// key: the digest is made in the preflight's one read and again in the
// install's own read. Runs alternate, each pair in the other order; the
// median of the per-pair ratios is the figure to read. The same pairs with
// -z (everything read and decoded, nothing erased or written) show what the
// digests cost in seconds, without the flash.
//
//   signed_install [runs]        (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/rom_image.h"
#include "pack/pack.h"
#include "platform/emulated/sim.h"
#include "support_bench_files.h"
#include "support_codec_child.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;
const char LAYOUT[] = "mtd3 nor size=0x20000 erasesize=0x10000 writesize=1\n"
                      "mtd4 nand size=0x4400000 erasesize=0x20000 writesize=2048 oobsize=64 "
                      "page_us=200 erase_us=1500\n";

int make_image(const std::string &dir, const std::string &rom)
{
    std::string source = dir + "/source";
    write_source(source, 64 * MiB);
    block_desc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = ROM_BLK_T_NAND_RAW;
    desc.id = 4;
    desc.flags = BLK_CHECK_CRC << 8; // the preflight's payload check reads it in the same pass
    strcpy(desc.name, "bench");
    quiet_stdout quiet;
    if (create_rom(rom.c_str(), 0, "bench", "", "", 0, 0, nullptr, 0, 0) != 0 ||
        append_block(rom.c_str(), source.c_str(), 0, &desc) != 0)
        return -1;
    std::filesystem::remove(source);
    return run_child({BRANTLE_PACK_EXE, "keygen", dir + "/bench"}, ".").status == 0 &&
                   run_child({BRANTLE_PACK_EXE, "sign", rom, "--key", dir + "/bench.key"}, ".").status == 0
               ? 0
               : -1;
}

// One install onto a fresh device: its wall time, or -1.
double install(const std::string &dir, const std::string &rom, bool trusting, bool dry)
{
    std::string root = dir + "/device";
    if (sim_create(root, LAYOUT) != 0)
        return -1;
    std::string keys = root + "/etc/brantle/keys";
    std::filesystem::remove_all(keys);
    if (trusting) {
        std::filesystem::create_directories(keys);
        std::filesystem::copy_file(dir + "/bench.pub", keys + "/bench.pub");
    }
    std::vector<std::string> args = {BRANTLE_SIM_EXE, "-e", rom};
    if (dry)
        args.push_back("-z");
    setenv("BRANTLE_SIM_ROOT", root.c_str(), 1);
    child_run r = run_child(args, ".");
    return r.status == 0 ? r.seconds : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    std::string dir = make_bench_dir(), rom = dir + "/nand64.rom";
    if (dir.empty() || make_image(dir, rom) != 0) {
        fprintf(stderr, "signed_install: cannot build the image\n");
        return 1;
    }
    for (bool dry : {true, false}) {
        std::vector<double> plain, verified, ratio;
        for (int r = 0; r < runs; r++) {
            double t[2];
            for (int k = 0; k < 2; k++) {
                bool trusting = (k + r) % 2 == 1;
                t[trusting] = install(dir, rom, trusting, dry);
                if (t[trusting] < 0) {
                    fprintf(stderr, "signed_install: an install failed\n");
                    return 1;
                }
            }
            plain.push_back(t[0]);
            verified.push_back(t[1]);
            ratio.push_back(t[1] / t[0]);
        }
        printf("64 MiB NAND %s, medians of %d: unsigned %.3f s, signed and verified %.3f s, "
               "ratio %.4fx%s\n",
               dry ? "-e -z (no flash)" : "install, page_us=200 erase_us=1500", runs, median(plain),
               median(verified), median(ratio), dry ? "" : " (goal 1.05x)");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
