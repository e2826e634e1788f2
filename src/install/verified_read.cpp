#include "install/verified_read.h"

#include <cstring>

#include "base/say.h"

namespace {

void take_read(void *ctx, const uint8_t *data, size_t n, uint64_t offset)
{
    follow_take(static_cast<read_follower *>(ctx), data, n, offset);
}

} // namespace

verified_read::verified_read(const walk_image *image, const preflight_result *verdict)
    : w(image), checked(verdict)
{
    if (!checked->digest_known)
        return;
    follower.emplace(w->fd.get(), uint64_t(w->size));
    if (w->is_rom) { // the header the install goes by, as open_walk read it
        uint64_t n = sizeof w->rom < uint64_t(w->size) ? sizeof w->rom : uint64_t(w->size);
        follow_take(&*follower, reinterpret_cast<const uint8_t *>(&w->rom), size_t(n), 0);
    }
    watch.emplace(w->fd.get(), take_read, &*follower);
}

int end_verified_read(verified_read *r)
{
    if (!r->follower)
        return 0;
    r->watch.reset();
    uint8_t got[DIGEST_BYTES];
    bool same = follow_end(&*r->follower, got) == 0 &&
                memcmp(got, r->checked->digest, DIGEST_BYTES) == 0;
    r->follower.reset();
    if (same)
        return 0;
    say("failed to execute rom,the image changed after it was verified,%s\n", r->w->path);
    return -14;
}
