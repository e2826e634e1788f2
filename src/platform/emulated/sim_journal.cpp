// The undo journal of an eMMC partition: while a power cut is armed, the
// original sectors under each write wait beside the backing file until a
// flush, so that a cut can put them back. Records are an offset and a
// length, then that many original bytes, oldest first.
#include "platform/emulated/sim_internal.h"

#include "base/holders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

constexpr size_t JOURNAL_CHUNK = 65536;

// The journals this process keeps. One left by an earlier process is stale:
// without a power cut, the kernel writes dirty pages back in time.
std::set<std::string> own_journals;
pid_t journal_pid = 0;
std::mutex journal_lock;
std::string journal_root; // the tree of the journals, for a cut at exit

void roll_back_all(const std::string &root);

// BRANTLE_SIM_POWER_CUT=exit: what the process wrote and never flushed is
// lost as it ends.
void power_fails_at_exit()
{
    if (journal_pid != getpid() || journal_root.empty())
        return;
    std::string root = journal_root;
    bool unflushed = false;
    for (const std::string &path : own_journals)
        unflushed |= ::access(path.c_str(), F_OK) == 0;
    if (!unflushed)
        return;
    roll_back_all(root);
    sim_log(root, "power cut at exit");
}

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
    static pid_t registered = 0;
    if (sim_power_cut_at_exit() && registered != getpid()) {
        registered = getpid();
        atexit(power_fails_at_exit);
    }
    return ::truncate(path.c_str(), 0) == 0 || errno == ENOENT;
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
    heap_buffer buf(JOURNAL_CHUNK);
    for (size_t i = starts.size(); buf && i-- > 0;) {
        if (::pread(journal.get(), &r, sizeof r, off_t(starts[i])) != ssize_t(sizeof r))
            continue;
        for (uint64_t done = 0; done < r.length;) {
            size_t n = r.length - done < JOURNAL_CHUNK ? size_t(r.length - done) : JOURNAL_CHUNK;
            ssize_t got = ::pread(journal.get(), buf.data, n, off_t(starts[i] + sizeof r + done));
            if (got <= 0 || ::pwrite(data.get(), buf.data, size_t(got), off_t(r.offset + done)) != got)
                break;
            done += uint64_t(got);
        }
    }
    ::unlink(path.c_str());
}

} // namespace

namespace {

void roll_back_all(const std::string &root)
{
    std::vector<sim_part> parts;
    if (sim_load_layout(root, &parts) == 0)
        for (const sim_part &p : parts)
            if (!sim_is_mtd(p))
                roll_back(root, p);
}

} // namespace

void sim_journal_roll_back(const std::string &root)
{
    std::lock_guard<std::mutex> hold(journal_lock);
    roll_back_all(root);
}

int sim_journal_write(const sim_handle &h, uint64_t pos, uint64_t len)
{
    if (!sim_power_cut_armed() || len == 0)
        return 0;
    std::lock_guard<std::mutex> hold(journal_lock);
    std::string path = sim_journal_path(h.root, h.part);
    journal_root = h.root;
    if (!own_journal(path, true))
        return sim_fail(EIO);
    unique_fd journal(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    heap_buffer buf(JOURNAL_CHUNK);
    journal_record r = {pos, len};
    if (journal.get() < 0 || !buf || ::write(journal.get(), &r, sizeof r) != ssize_t(sizeof r))
        return sim_fail(EIO);
    for (uint64_t done = 0; done < len;) {
        size_t n = len - done < JOURNAL_CHUNK ? size_t(len - done) : JOURNAL_CHUNK;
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
