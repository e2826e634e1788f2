// Flash-changing operations: their count, the time real flash takes for
// them, the power cut at the N-th of them, and the undo journal that makes
// unflushed eMMC writes volatile.
#include "platform/emulated/sim.h"
#include "platform/emulated/sim_internal.h"

#include "base/holders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

const char *const op_names[] = {"erase", "write", "oob write", "memwrite", "markbad"};

// A forked child counts its own operations from 0; threads count in turn.
uint64_t ops_of_this_process = 0;
pid_t counting_pid = 0;
std::mutex counting_lock;

// The journals this process keeps. One left by an earlier process is stale:
// without a power cut, the kernel writes dirty pages back in time.
std::set<std::string> own_journals;
pid_t journal_pid = 0;
std::mutex journal_lock;

// Whether path is a journal of this process; with start, it becomes one,
// emptied of whatever an earlier process left.
bool own_journal(const std::string &path, bool start)
{
    if (journal_pid != getpid()) {
        journal_pid = getpid();
        own_journals.clear();
    }
    if (own_journals.count(path))
        return true;
    if (!start)
        return false;
    own_journals.insert(path);
    return ::truncate(path.c_str(), 0) == 0 || errno == ENOENT;
}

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

struct journal_record {
    uint64_t offset;
    uint64_t length;
};

// Writes the journal's records back in reverse, newest first, so that the
// oldest original of every sector is what remains; then drops the journal.
void roll_back(const std::string &root, const sim_part &p)
{
    std::string path = sim_journal_path(root, p);
    if (!own_journal(path, false))
        return;
    unique_fd journal(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    unique_fd data(::open(sim_data_path(root, p).c_str(), O_WRONLY | O_CLOEXEC));
    if (journal.get() < 0 || data.get() < 0)
        return;
    std::vector<uint64_t> starts;
    journal_record r;
    for (uint64_t at = 0; ::pread(journal.get(), &r, sizeof r, off_t(at)) == ssize_t(sizeof r);
         at += sizeof r + r.length)
        starts.push_back(at);
    heap_buffer buf(65536);
    for (size_t i = starts.size(); buf && i-- > 0;) {
        if (::pread(journal.get(), &r, sizeof r, off_t(starts[i])) != ssize_t(sizeof r))
            continue;
        for (uint64_t done = 0; done < r.length;) {
            size_t n = r.length - done < 65536 ? size_t(r.length - done) : 65536;
            ssize_t got = ::pread(journal.get(), buf.data, n, off_t(starts[i] + sizeof r + done));
            if (got <= 0 || ::pwrite(data.get(), buf.data, size_t(got), off_t(r.offset + done)) != got)
                break;
            done += uint64_t(got);
        }
    }
    ::unlink(path.c_str());
}

} // namespace

bool sim_power_cut_armed() { return power_cut_at() > 0; }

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
    std::lock_guard<std::mutex> hold(journal_lock);
    std::vector<sim_part> parts;
    if (sim_load_layout(h.root, &parts) == 0)
        for (const sim_part &p : parts)
            if (!sim_is_mtd(p))
                roll_back(h.root, p);
    sim_log(h.root, "power cut %s %s 0x%llx", h.part.name.c_str(), op_names[op],
            (unsigned long long)off);
    _exit(SIM_POWER_CUT_STATUS);
}

int sim_journal_write(const sim_handle &h, uint64_t pos, uint64_t len)
{
    if (!sim_power_cut_armed() || len == 0)
        return 0;
    std::lock_guard<std::mutex> hold(journal_lock);
    std::string path = sim_journal_path(h.root, h.part);
    if (!own_journal(path, true))
        return sim_fail(EIO);
    unique_fd journal(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    heap_buffer buf(65536);
    journal_record r = {pos, len};
    if (journal.get() < 0 || !buf || ::write(journal.get(), &r, sizeof r) != ssize_t(sizeof r))
        return sim_fail(EIO);
    for (uint64_t done = 0; done < len;) {
        size_t n = len - done < 65536 ? size_t(len - done) : 65536;
        if (::pread(h.fd, buf.data, n, off_t(pos + done)) != ssize_t(n) ||
            ::write(journal.get(), buf.data, n) != ssize_t(n))
            return sim_fail(EIO);
        done += n;
    }
    return 0;
}

void sim_journal_flushed(const sim_handle &h)
{
    std::lock_guard<std::mutex> hold(journal_lock);
    int saved = errno;
    ::unlink(sim_journal_path(h.root, h.part).c_str());
    errno = saved;
}

uint64_t sim_flash_ops()
{
    unique_fd fd(::open(sim_ops_path(sim_current_root()).c_str(), O_RDONLY | O_CLOEXEC));
    char buf[32] = {};
    return fd.get() >= 0 && ::read(fd.get(), buf, sizeof buf - 1) > 0 ? strtoull(buf, nullptr, 10) : 0;
}
