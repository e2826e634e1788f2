// What bench/run needs besides the programs it measures:
//
//   bench_tool data log|random MIB FILE   deterministic input of MIB MiB:
//                                         log-like lines (about 8:1 for
//                                         LZMA), or incompressible bytes
//   bench_tool time OUT CWD ARGV...       runs ARGV in CWD with standard
//                                         output into OUT ("-": discarded)
//                                         and 1 ns of timer slack;
//                                         prints "seconds peak_rss_kib
//                                         status" (the child's exit status)
//   bench_tool phases RUNS OUT CWD ARGV...
//                                         runs ARGV RUNS times as time does,
//                                         with BRANTLE_SIM_PHASES=1, and
//                                         prints the medians of its phases
//                                         (plat_phase_mark) as a table
//   bench_tool env FILE NAME=VALUE...     a valid boot environment with those
//                                         variables over the first 4096
//                                         bytes of FILE (an emulated mtd3)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <sys/prctl.h>
#include <vector>

#include "flash/env_crc.h"
#include "flash/flash.h"
#include "support_codec_child.h"
#include "support_phases.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

// A boot and flash log with changing numbers, and now and then a zero run.
size_t log_piece(char *out, size_t room, uint64_t n, uint32_t &x)
{
    static const char *const what[] = {"nand: erase block", "ubi: attached mtd", "mmc0: new sector",
                                       "init: started service", "kernel: page cache", "env: saved var"};
    x = x * 1103515245 + 12345;
    int len = snprintf(out, room, "[%8" PRIu64 ".%06u] %s %u at 0x%08x flags %c%c\n", n / 1000,
                       unsigned(n % 1000) * 997, what[(x >> 16) % 6], (x >> 8) & 0xfff, x & 0xfffff000,
                       'a' + int(x >> 28), 'r' + int((x >> 27) & 1));
    size_t used = len > 0 ? size_t(len) : 0;
    if (n % 97 == 0 && used + 256 < room) {
        memset(out + used, 0, 256);
        used += 256;
    }
    return used;
}

int write_data(const char *kind, size_t size, const char *path)
{
    bool random = strcmp(kind, "random") == 0;
    if (!random && strcmp(kind, "log") != 0) {
        fprintf(stderr, "unknown data kind %s\n", kind);
        return 64;
    }
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        return 1;
    }
    std::vector<char> buf(MiB + 1024);
    uint64_t n = 0, state = 0x9e3779b97f4a7c15ull;
    uint32_t x = 7;
    for (size_t done = 0; done < size;) {
        size_t fill = 0;
        if (random) {
            for (; fill + 8 <= MiB; fill += 8) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                memcpy(buf.data() + fill, &state, 8);
            }
        } else {
            while (fill < MiB)
                fill += log_piece(buf.data() + fill, buf.size() - fill, n++, x);
        }
        size_t take = fill < size - done ? fill : size - done;
        if (fwrite(buf.data(), 1, take, f) != take) {
            perror(path);
            fclose(f);
            return 1;
        }
        done += take;
    }
    return fclose(f) == 0 ? 0 : 1;
}

int time_child(const char *out, const char *cwd, char **argv)
{
    // The emulated flash sleeps a few microseconds a page; the default
    // 50 us of timer slack, which the child inherits, would swamp that.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<std::string> args;
    for (; *argv; argv++)
        args.push_back(*argv);
    child_run r = run_child(args, cwd, strcmp(out, "-") == 0 ? "" : out);
    printf("%.6f %ld %d\n", r.seconds, r.peak_rss_kib, r.status);
    return 0;
}

int time_phases(int runs, const char *out, const char *cwd, char **argv)
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    setenv("BRANTLE_SIM_PHASES", "1", 1);
    std::vector<std::string> args;
    for (; *argv; argv++)
        args.push_back(*argv);
    std::vector<phase_run> all;
    for (int i = 0; i < runs; i++) {
        all.push_back(run_phases(args, cwd, strcmp(out, "-") == 0 ? "" : out));
        if (all.back().status != 0) {
            fprintf(stderr, "run %d ended with status %d\n", i + 1, all.back().status);
            return 1;
        }
    }
    print_phase_table(all, {"unpack", "preflight", "env_read", "env_save", "block_check", "install",
                            "install/open", "install/erase", "install/write", "install/readback",
                            "backup"});
    return 0;
}

int write_env(const char *path, char **vars)
{
    alignas(4) uint8_t image[BOOT_ENV_SIZE] = {};
    size_t at = 4;
    for (; *vars; vars++) {
        size_t n = strlen(*vars) + 1;
        if (at + n + 1 > sizeof image)
            return 1;
        memcpy(image + at, *vars, n);
        at += n;
    }
    env_crc_stamp(image);
    int fd = open(path, O_WRONLY);
    bool ok = fd >= 0 && pwrite(fd, image, sizeof image, 0) == ssize_t(sizeof image);
    if (fd >= 0)
        close(fd);
    if (!ok)
        perror(path);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "data") == 0)
        return write_data(argv[2], size_t(strtoul(argv[3], nullptr, 10)) * MiB, argv[4]);
    if (argc >= 5 && strcmp(argv[1], "time") == 0)
        return time_child(argv[2], argv[3], argv + 4);
    if (argc >= 3 && strcmp(argv[1], "env") == 0)
        return write_env(argv[2], argv + 3);
    if (argc >= 7 && strcmp(argv[1], "phases") == 0)
        return time_phases(atoi(argv[2]), argv[3], argv[4], argv + 5);
    fprintf(stderr, "usage: bench_tool data log|random MIB FILE\n"
                    "       bench_tool time OUT CWD ARGV...\n"
                    "       bench_tool phases RUNS OUT CWD ARGV...\n"
                    "       bench_tool env FILE NAME=VALUE...\n");
    return 64;
}
