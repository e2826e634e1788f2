#include "install/preflight/preflight.h"

#include <algorithm>

#include "base/options.h"
#include "base/say.h"

namespace {

void say_refused(int n, const blk_header *h, const char *why)
{
    say("failed to check blk %d,%s,%.*s\n", n, why, field_len(h->name, sizeof h->name), h->name);
}

} // namespace

int preflight_image(const char *path, uint32_t flags, preflight_result *result)
{
    walk_image w;
    if (open_walk(path, &w) < 0 || (w.is_rom && !rom_complete(&w)))
        return -14;
    int failed = 0, n = 0;
    for (uint64_t offset = w.start; walk_has_block(&w, offset); n++) {
        block_buffer b;
        if (read_block_header(w.fd.get(), offset, &b) < 0)
            return -14;
        uint32_t total = b.head.total.get();
        if (!block_total_in_range(offset, total)) {
            say_refused(n, &b.head, "bad total,the walk cannot go on");
            return -14;
        }
        char why[160];
        if (b.head.hsize.get() <= MAX_BLK_HSIZE && // a larger header is passed over
            !preflight_block(&w, offset, &b, flags, why, sizeof why)) {
            say_refused(n, &b.head, why);
            if (g_options.skipbad)
                result->refused.push_back(offset);
            else
                failed++;
        }
        offset += total;
    }
    if (failed)
        return -14;
    if (g_options.verbose)
        say("preflight:%d blocks,%d to skip\n", n, int(result->refused.size()));
    return 0;
}

bool preflight_refused(const preflight_result *result, uint64_t offset)
{
    return result && std::find(result->refused.begin(), result->refused.end(), offset) !=
                         result->refused.end();
}
