// Flash-changing operations: their count, the time real flash takes for
// them, and the power cut at the N-th of them. The tree's count is a word
// in ROOT/flash_ops that every handle maps, so counting costs no system
// call and what a process counted stays when it ends by _exit or a cut.
#include "platform/emulated/sim.h"
#include "platform/emulated/sim_internal.h"

#include "base/holders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

const char *const op_names[] = {"erase", "write", "oob write", "memwrite", "markbad"};

// A forked child counts its own operations from 0; threads count in turn.
uint64_t ops_of_this_process = 0;
std::mutex counting_lock;
[[maybe_unused]] const int child_counts_afresh = pthread_atfork(nullptr, nullptr, [] { ops_of_this_process = 0; });

// The environment variable as a number; 0 when unset or unusable.
uint64_t count_setting(const char *name)
{
    const char *text = getenv(name);
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    unsigned long long n = strtoull(text, &end, 10);
    return *end ? 0 : n;
}

uint64_t power_cut_at() { return count_setting("BRANTLE_SIM_POWER_CUT"); }

// BRANTLE_SIM_REWRITE_FROM written over BRANTLE_SIM_REWRITE_TO in place.
void rewrite_file(const std::string &root)
{
    const char *from = getenv("BRANTLE_SIM_REWRITE_FROM"), *to = getenv("BRANTLE_SIM_REWRITE_TO");
    unique_fd in(from ? ::open(from, O_RDONLY | O_CLOEXEC) : -1);
    unique_fd out(to ? ::open(to, O_WRONLY | O_CLOEXEC) : -1);
    char piece[65536];
    off_t at = 0;
    ssize_t n = 0;
    while (in.get() >= 0 && out.get() >= 0 && (n = ::read(in.get(), piece, sizeof piece)) > 0 &&
           ::pwrite(out.get(), piece, size_t(n), at) == n)
        at += n;
    if (out.get() >= 0)
        sim_erased_written_behind();
    if (out.get() >= 0 && ::ftruncate(out.get(), at) == 0)
        sim_log(root, "rewrite %s", to);
}

// Whether the n bytes are the decimal text and newline an older emulator
// wrote: no count a tree reaches has such bytes as a 64-bit word.
bool count_as_text(const char *bytes, ssize_t n)
{
    ssize_t digits = 0;
    while (digits < n && bytes[digits] >= '0' && bytes[digits] <= '9')
        digits++;
    return digits > 0 && digits == n - 1 && bytes[digits] == '\n';
}

// The count as the file holds it: a 64-bit word, or the text of a tree an
// older emulator made, or nothing: 0.
uint64_t count_in_file(int fd)
{
    char bytes[32] = {};
    ssize_t n = ::pread(fd, bytes, sizeof bytes - 1, 0);
    if (n > 0 && count_as_text(bytes, n))
        return strtoull(bytes, nullptr, 10);
    uint64_t count = 0;
    if (n == ssize_t(sizeof count))
        memcpy(&count, bytes, sizeof count);
    return count;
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

int sim_map_ops(const std::string &root, unique_map *out)
{
    unique_fd fd(::open(sim_ops_path(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return -errno;
    char bytes[32] = {};
    ssize_t n = ::pread(fd.get(), bytes, sizeof bytes - 1, 0);
    if (n != ssize_t(sizeof(uint64_t)) || count_as_text(bytes, n)) {
        uint64_t count = count_in_file(fd.get());
        if (::ftruncate(fd.get(), 0) < 0 ||
            ::pwrite(fd.get(), &count, sizeof count, 0) != ssize_t(sizeof count))
            return -EIO;
    }
    return sim_map_file(fd.get(), 0, sizeof(uint64_t), out);
}

bool sim_flash_op(const sim_handle &h, sim_op op, uint64_t len)
{
    sim_signal_event(SIM_SIGNAL_FLASH_OP);
    sim_busy_take(&h.busy, int64_t(time_of(h.part, op, len)));
    std::lock_guard<std::mutex> hold(counting_lock);
    if (h.ops.addr) // a tree that cannot count still works as a device
        __atomic_add_fetch(static_cast<uint64_t *>(h.ops.addr), 1, __ATOMIC_SEQ_CST); // other processes count too
    uint64_t cut = power_cut_at(), rewrite = count_setting("BRANTLE_SIM_REWRITE_AT");
    ++ops_of_this_process;
    if (rewrite > 0 && ops_of_this_process == rewrite)
        rewrite_file(h.root);
    return ops_of_this_process == cut && cut > 0;
}

bool sim_ops_stamp(const sim_handle &h, uint64_t *stamp)
{
    if (!h.ops.addr)
        return false;
    std::lock_guard<std::mutex> hold(counting_lock);
    *stamp = __atomic_load_n(static_cast<uint64_t *>(h.ops.addr), __ATOMIC_SEQ_CST) - ops_of_this_process;
    return true;
}

void sim_power_cut(const sim_handle &h, sim_op op, uint64_t off)
{
    sim_journal_roll_back(h.root);
    sim_log(h.root, "power cut %s %s 0x%llx", h.part.name.c_str(), op_names[op],
            (unsigned long long)off);
    _exit(SIM_POWER_CUT_STATUS);
}

// BRANTLE_SIM_CLOCK_MS_PER_OP=N: the clock moves N ms with each flash
// operation of this process and stands still between them, so that what
// runs by the clock is the same in every run.
int64_t plat_monotonic_ns()
{
    const char *step = getenv("BRANTLE_SIM_CLOCK_MS_PER_OP");
    if (step && *step) {
        std::lock_guard<std::mutex> hold(counting_lock);
        return int64_t(ops_of_this_process) * strtoll(step, nullptr, 10) * 1000000;
    }
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint64_t sim_flash_ops()
{
    unique_fd fd(::open(sim_ops_path(sim_current_root()).c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 ? count_in_file(fd.get()) : 0;
}
