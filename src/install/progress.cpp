#include "install/progress.h"

#include <cstdio>
#include <unistd.h>

#include "base/options.h"
#include "base/say.h"
#include "codec/lzma_codec.h"
#include "install/decode_stream.h"
#include "install/install.h"
#include "install/preflight/preflight.h"
#include "install/target.h"
#include "platform/platform.h"

namespace {

constexpr int BAR_WIDTH = 40;

// One install a process: the meter lives for it.
struct progress_meter {
    bool on;
    bool bar;         // standard error is a terminal
    bool drawn;       // a bar stands there without its line end
    uint64_t total, done;
    int shown;        // the last share shown
    int64_t shown_at; // when, on the monotonic clock
};

progress_meter meter;

void end_bar_line()
{
    if (!meter.drawn)
        return;
    fputc('\n', stderr);
    meter.drawn = false;
}

void show(int percent)
{
    if (meter.bar) {
        char cells[BAR_WIDTH + 1];
        int full = percent * BAR_WIDTH / 100;
        for (int i = 0; i < BAR_WIDTH; i++)
            cells[i] = i < full ? '#' : ' ';
        cells[BAR_WIDTH] = '\0';
        fprintf(stderr, "\r[%s] %3d%%", cells, percent);
        meter.drawn = true;
    } else {
        fprintf(stderr, "%d\n", percent);
    }
    fflush(stderr);
    meter.shown = percent;
    meter.shown_at = plat_monotonic_ns();
}

// Short of 100 until the install has succeeded.
int share_done()
{
    if (meter.total == 0)
        return 0;
    uint64_t percent = meter.done >= meter.total ? 100 : meter.done * 100 / meter.total;
    return percent > 99 ? 99 : int(percent);
}

} // namespace

uint64_t install_bytes(const walk_image *w, uint64_t offset, const blk_header *h, int n)
{
    if (!target_kind_for(h->type.get()) || !block_selected(n))
        return 0;
    uint64_t size = h->length.get();
    const char *why = nullptr;
    if (cypher_is_lzma(h->cypher.get()) &&
        lzma_payload_size(w->fd.get(), uint32_t(offset + h->hsize.get()), h->length.get(), &size, &why) < 0)
        return h->length.get(); // refused by the preflight before it counts
    return size;
}

void progress_start(uint64_t total)
{
    if (!g_options.progress)
        return;
    meter = {true, isatty(STDERR_FILENO) == 1, false, total, 0, -1, 0};
    if (meter.bar && isatty(STDOUT_FILENO) == 1) // the lines share the terminal with it
        say_set_print_hook(end_bar_line);
    show(0);
}

void progress_add(uint64_t n)
{
    if (!meter.on)
        return;
    meter.done += n;
    int percent = share_done();
    if (percent > meter.shown && plat_monotonic_ns() - meter.shown_at >= PROGRESS_INTERVAL_NS)
        show(percent);
}

void progress_done()
{
    if (!meter.on)
        return;
    show(100);
    progress_stop();
}

void progress_stop()
{
    if (!meter.on)
        return;
    end_bar_line();
    say_set_print_hook(nullptr);
    meter.on = false;
}
