#include "install/chunk_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/holders.h"
#include "base/options.h"
#include "base/say.h"
#include "codec/lzma_codec.h"
#include "flash/flash.h"
#include "install/decode_stream.h"

bool install_overlap_enabled = true;
unsigned overlap_chunks_handed_over = 0;

namespace {

constexpr uint64_t LZMA_SIZE_UNKNOWN = UINT64_MAX;

struct locked {
    pthread_mutex_t *m;
    explicit locked(pthread_mutex_t *mutex) : m(mutex) { pthread_mutex_lock(m); }
    ~locked() { pthread_mutex_unlock(m); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

void *writer_thread(void *arg)
{
    auto *w = static_cast<chunk_writer *>(arg);
    decode_stream *s = w->stream;
    say_capture(&w->lines);
    locked hold(&w->lock);
    for (;;) {
        while (!w->job && !w->quit)
            pthread_cond_wait(&w->changed, &w->lock);
        if (!w->job)
            return nullptr;
        // The stream waits for this chunk before it touches the offset,
        // the lines or the next job, so they need no lock while it runs.
        pthread_mutex_unlock(&w->lock);
        errno = 0; // as the stream's own writes: a refusal without a system error shows as 0
        int r = s->writer(s->dev_fd, w->job, int(w->job_len), &s->offset, s->mode, g_options.verbose,
                          s->sim_fd);
        int error = errno;
        pthread_mutex_lock(&w->lock);
        w->result = r;
        w->error = error;
        w->job = nullptr;
        pthread_cond_broadcast(&w->changed);
    }
}

// Waits until the writer is idle, then prints what it said; 0, or -14
// after reporting a failed write as the one-thread stream does. Outside a
// hand-over (the decoder is about to print, or it is done) no sink call
// returns the failure, so the decoder's answer to it is printed here.
// errno ends as the write left it, as on one thread, unless the stream's own
// calls have set it since the hand-over (which cleared it).
int collect(chunk_writer *w, bool in_sink)
{
    int stream_errno = errno;
    say_before_next(nullptr, nullptr);
    {
        locked hold(&w->lock);
        while (w->job)
            pthread_cond_wait(&w->changed, &w->lock);
    }
    if (!w->lines.empty()) {
        say("%s", w->lines.c_str()); // as the stream's own lines are printed
        w->lines.clear();
    }
    errno = stream_errno ? stream_errno : w->error;
    if (w->result >= 0)
        return 0;
    errno = w->error;
    report_write_failure(w->stream);
    if (!in_sink)
        lzma_say_sink_refused();
    w->result = 0;
    return -14;
}

// The stream's own next line waits for the chunk in hand, whose lines
// come first.
void collect_before_say(void *w) { collect(static_cast<chunk_writer *>(w), false); }

void hand_over(chunk_writer *w, const uint8_t *data, uint32_t len)
{
    locked hold(&w->lock);
    w->job = data;
    w->job_len = len;
    overlap_chunks_handed_over++;
    pthread_cond_broadcast(&w->changed);
}

} // namespace

chunk_writer::~chunk_writer()
{
    if (started) {
        {
            locked hold(&lock);
            quit = true;
            pthread_cond_broadcast(&changed);
        }
        pthread_join(thread, nullptr);
        say_before_next(nullptr, nullptr);
    }
    std::free(spare);
}

bool overlap_wanted(bool lzma, int kind, int image_fd, uint32_t payload_offset, uint64_t *expected)
{
    if (!install_overlap_enabled || !lzma || kind == FLASH_T_EMMC || g_options.verbose || g_options.discard)
        return false;
    uint8_t size[8];
    if (pread(image_fd, size, sizeof size, off_t(payload_offset) + 5) != ssize_t(sizeof size))
        return false;
    *expected = lzma_read_size(size);
    return *expected != LZMA_SIZE_UNKNOWN;
}

bool overlap_start(chunk_writer *w, decode_stream *s, size_t buffer_bytes, uint64_t expected)
{
    w->spare = io_alloc(buffer_bytes);
    if (!w->spare)
        return false;
    w->next = w->spare;
    w->stream = s;
    w->expected = expected;
    w->started = pthread_create(&w->thread, nullptr, writer_thread, w) == 0;
    return w->started;
}

int overlap_put(decode_stream *s, uint32_t len)
{
    chunk_writer *w = s->overlap;
    if (collect(w, true) < 0)
        return -14;
    hand_over(w, s->buf, len);
    errno = 0; // as before a write on this thread
    uint8_t *written = s->buf;
    s->buf = w->next;
    w->next = written;
    // s->total counts this chunk when it is a full one, not yet when it is
    // the tail: either way, less than a chunk to come means it is the last.
    uint64_t done = uint64_t(s->total) < w->expected ? uint64_t(s->total) : w->expected;
    if (w->expected - done < s->chunk)
        return collect(w, true);
    say_before_next(collect_before_say, w);
    return 0;
}

int overlap_finish(decode_stream *s) { return collect(s->overlap, false); }
