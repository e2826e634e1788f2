#include "image/read_watch.h"

namespace {

// One install per process at a time, and its reads come from one thread.
struct watch_state {
    int fd = -1;
    image_watcher watcher = nullptr;
    void *ctx = nullptr;
} current;

} // namespace

image_watch::image_watch(int fd, image_watcher watcher, void *ctx) { current = {fd, watcher, ctx}; }

image_watch::~image_watch() { current = {}; }

void image_bytes_taken(int fd, const void *data, size_t n, uint64_t offset)
{
    if (current.watcher && fd == current.fd && n > 0)
        current.watcher(current.ctx, static_cast<const uint8_t *>(data), n, offset);
}
