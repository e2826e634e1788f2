// What this process knows of the data cells of its MTD partitions: the
// ranges that it erased and has not programmed since, which hold 0xff. A
// program there stores the data itself (d AND 0xff is d), so it can go to
// the backing file in one write, without mapping the cells and reading
// them first. The files stay the one truth: the knowledge is only ever a
// subset of what they hold, or it is dropped. Every handle of a backing file
// shares one record under one lock, every change of the cells through the
// device updates it under that lock, and it is dropped whole when another
// process's flash operation reaches the tree or a file is written behind
// the device's back.
#include "platform/emulated/sim_internal.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sys/stat.h>

struct sim_erased {
    std::mutex lock;
    dev_t dev = 0;  // the backing file
    ino_t ino = 0;
    // Under lock:
    bool stamped = false;    // stamp and behind were taken
    uint64_t stamp = 0;      // sim_ops_stamp when the ranges were last right
    uint64_t behind = 0;     // written_behind then
    std::map<uint64_t, uint64_t> ranges; // erased cells: start to end, apart and not touching
};

namespace {

std::mutex records_lock;
std::vector<std::weak_ptr<sim_erased>> records; // under records_lock
std::atomic<uint64_t> written_behind{0};

// Whether the ranges can still be trusted: no other process nor a write
// behind the device changed cells since they were last right. Drops them
// when not, and keeps none where the tree has no count to watch.
bool still_right(sim_erased *r, const sim_handle &h)
{
    uint64_t stamp, behind = written_behind.load();
    bool counted = sim_ops_stamp(h, &stamp);
    if (!counted || !r->stamped || stamp != r->stamp || behind != r->behind)
        r->ranges.clear();
    r->stamped = counted;
    r->stamp = stamp;
    r->behind = behind;
    return counted;
}

} // namespace

std::shared_ptr<sim_erased> sim_erased_share(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) < 0)
        return nullptr;
    std::lock_guard<std::mutex> hold(records_lock);
    for (size_t i = 0; i < records.size();) {
        std::shared_ptr<sim_erased> r = records[i].lock();
        if (!r) {
            records.erase(records.begin() + long(i));
            continue;
        }
        if (r->dev == st.st_dev && r->ino == st.st_ino)
            return r;
        i++;
    }
    auto r = std::make_shared<sim_erased>();
    r->dev = st.st_dev;
    r->ino = st.st_ino;
    records.push_back(r);
    return r;
}

void sim_erased_written_behind() { written_behind++; }

sim_known_cells::sim_known_cells(const sim_handle &h) : record(h.erased.get())
{
    if (!record)
        return;
    record->lock.lock();
    trusted = still_right(record, h);
}

sim_known_cells::~sim_known_cells()
{
    if (record)
        record->lock.unlock();
}

bool sim_known_cells::erased(uint64_t pos, uint64_t len) const
{
    if (!trusted)
        return false;
    auto after = record->ranges.upper_bound(pos);
    if (after == record->ranges.begin())
        return false;
    --after;
    return after->second >= pos + len;
}

void sim_known_cells::now_erased(uint64_t pos, uint64_t len)
{
    if (!trusted || len == 0)
        return;
    now_written(pos, len);
    std::map<uint64_t, uint64_t> &ranges = record->ranges;
    uint64_t start = pos, end = pos + len;
    auto next = ranges.find(end);
    if (next != ranges.end()) {
        end = next->second;
        ranges.erase(next);
    }
    auto before = ranges.lower_bound(start);
    if (before != ranges.begin() && (--before)->second == start) {
        before->second = end;
        return;
    }
    ranges[start] = end;
}

void sim_known_cells::now_written(uint64_t pos, uint64_t len)
{
    if (!trusted || len == 0)
        return;
    std::map<uint64_t, uint64_t> &ranges = record->ranges;
    uint64_t end = pos + len;
    auto at = ranges.lower_bound(pos);
    if (at != ranges.begin()) {
        auto before = std::prev(at);
        uint64_t before_end = before->second;
        if (before_end > pos) {
            before->second = pos;
            if (before_end > end) {
                ranges[end] = before_end;
                return;
            }
        }
    }
    while (at != ranges.end() && at->first < end) {
        uint64_t at_end = at->second;
        at = ranges.erase(at);
        if (at_end > end) {
            ranges[end] = at_end;
            return;
        }
    }
}
