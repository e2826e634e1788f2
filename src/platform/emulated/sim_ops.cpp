// Flash-changing operations: their count, the time real flash takes for
// them, and the power cut at the N-th of them.
#include "platform/emulated/sim.h"
#include "platform/emulated/sim_internal.h"

#include "base/holders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

const char *const op_names[] = {"erase", "write", "oob write", "memwrite", "markbad"};

// A forked child counts its own operations from 0; threads count in turn.
uint64_t ops_of_this_process = 0;
pid_t counting_pid = 0;
std::mutex counting_lock;

// BRANTLE_SIM_POWER_CUT as a number; 0 when unset or unusable.
uint64_t power_cut_at()
{
    const char *text = getenv("BRANTLE_SIM_POWER_CUT");
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    unsigned long long n = strtoull(text, &end, 10);
    return *end ? 0 : n;
}

// The tree's running count in ROOT/flash_ops, one more.
void count_in_tree(const std::string &root)
{
    unique_fd fd(::open(sim_ops_path(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return;
    char text[32] = {};
    ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
    unsigned long long count = n > 0 ? strtoull(text, nullptr, 10) : 0;
    int len = snprintf(text, sizeof text, "%llu\n", count + 1);
    if (::pwrite(fd.get(), text, size_t(len), 0) != len) {
        // a tree that cannot count still works as a device
    }
}

void take_time(uint64_t nanoseconds)
{
    timespec left = {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
    while (nanoseconds && nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

uint64_t time_of(const sim_part &p, sim_op op, uint64_t len)
{
    switch (op) {
    case SIM_OP_ERASE: return uint64_t(p.erase_us) * 1000 * (len / p.erasesize);
    case SIM_OP_WRITE:
        if (p.kind != SIM_NAND)
            return uint64_t(p.byte_ns) * len;
        [[fallthrough]];
    case SIM_OP_MEMWRITE: return uint64_t(p.page_us) * 1000 * ((len + p.writesize - 1) / p.writesize);
    case SIM_OP_OOB:
    case SIM_OP_MARKBAD: return uint64_t(p.page_us) * 1000;
    }
    return 0;
}

} // namespace

bool sim_power_cut_at_exit()
{
    const char *text = getenv("BRANTLE_SIM_POWER_CUT");
    return text && strcmp(text, "exit") == 0;
}

bool sim_power_cut_armed() { return power_cut_at() > 0 || sim_power_cut_at_exit(); }

bool sim_flash_op(const sim_handle &h, sim_op op, uint64_t len)
{
    take_time(time_of(h.part, op, len));
    std::lock_guard<std::mutex> hold(counting_lock);
    count_in_tree(h.root);
    if (counting_pid != getpid()) {
        counting_pid = getpid();
        ops_of_this_process = 0;
    }
    uint64_t cut = power_cut_at();
    return ++ops_of_this_process == cut && cut > 0;
}

void sim_power_cut(const sim_handle &h, sim_op op, uint64_t off)
{
    sim_journal_roll_back(h.root);
    sim_log(h.root, "power cut %s %s 0x%llx", h.part.name.c_str(), op_names[op],
            (unsigned long long)off);
    _exit(SIM_POWER_CUT_STATUS);
}

uint64_t sim_flash_ops()
{
    unique_fd fd(::open(sim_ops_path(sim_current_root()).c_str(), O_RDONLY | O_CLOEXEC));
    char buf[32] = {};
    return fd.get() >= 0 && ::read(fd.get(), buf, sizeof buf - 1) > 0 ? strtoull(buf, nullptr, 10) : 0;
}
