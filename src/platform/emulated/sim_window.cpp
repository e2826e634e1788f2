// Windows onto backing files: a partition of any size is programmed in place
// through a mapping of about WINDOW bytes, moved as the accesses move, so
// that a process keeps a window resident instead of the partition. Moving
// it costs little beside the programming itself: each page is made writable
// once either way.
#include "platform/emulated/sim_internal.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr uint64_t WINDOW = uint64_t(1) << 20; // a multiple of every page size

} // namespace

uint8_t *sim_window_at(sim_window *w, uint64_t off, uint64_t len, bool reads_first)
{
    if (!w->map.addr || off < w->start || off + len > w->start + w->map.length) {
        if (off + len > w->length || off + len < off) {
            errno = EINVAL;
            return nullptr;
        }
        uint64_t start = off - off % WINDOW;
        uint64_t end = off + len > start + WINDOW ? off + len : start + WINDOW;
        if (end > w->length)
            end = w->length;
        if (int err = sim_map_file(w->fd, start, end - start, &w->map)) {
            errno = -err;
            return nullptr;
        }
        w->start = start;
        // A write fault maps a whole folio of the file; a read and then a
        // write to the same page faults twice, page by page, which costs
        // more than making the window writable in one request (where the
        // kernel has it).
        if (reads_first)
            ::madvise(w->map.addr, w->map.length, MADV_POPULATE_WRITE);
    }
    return sim_bytes(w->map) + (off - w->start);
}
