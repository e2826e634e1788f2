#pragma once
// The overlapped hand-over of chunks: a writer thread programs one chunk
// while the stream decodes the next into a second buffer, so that an LZMA
// install takes about the longer of decoding and flashing, not their sum.
//
// What the device receives, every result and every printed line stay as in
// the one-thread stream: a chunk is written only after the one before it
// succeeded; the writer's lines are kept and printed by the stream before
// anything it prints itself; a failure is reported by the next hand-over,
// which is the stream's next write (nothing is printed between the two); the
// last chunk, known from the size the stream declares, is handed over and
// waited for at once, so a failure there is reported where it happened.
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>

struct decode_stream;

// Off: every stream writes on its own thread (tests compare the two).
extern bool install_overlap_enabled;
// Chunks handed to a writer thread since the start, so tests can tell.
extern unsigned overlap_chunks_handed_over;

struct chunk_writer {
    decode_stream *stream = nullptr;  // whose writer, device and offset the thread uses
    uint8_t *spare = nullptr;         // the second chunk buffer, owned
    uint8_t *next = nullptr;          // the buffer the stream fills while one is written
    uint64_t expected = 0;            // decoded bytes the stream declares
    pthread_t thread{};
    bool started = false;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    // Under lock:
    const uint8_t *job = nullptr;     // the chunk being written, or nullptr
    uint32_t job_len = 0;
    bool quit = false;
    int result = 0;                   // of the last chunk written; errno beside it
    int error = 0;
    std::string lines;                // what the writer said, printed by the stream

    chunk_writer() = default;
    chunk_writer(const chunk_writer &) = delete;
    chunk_writer &operator=(const chunk_writer &) = delete;
    ~chunk_writer();
};

// Whether a stream overlaps: LZMA payloads (decoding costs as much as
// flashing) onto MTD partitions (whose chunk is an erase block), with a
// size in the stream's header; not with --verbose, whose lines tell each
// step as it happens, nor with --discard, which writes nothing.
bool overlap_wanted(bool lzma, int kind, int image_fd, uint32_t payload_offset, uint64_t *expected);

// Takes a second buffer of buffer_bytes and starts the writer thread for s;
// false when it cannot (s then writes on its own thread).
bool overlap_start(chunk_writer *w, decode_stream *s, size_t buffer_bytes, uint64_t expected);

// Hands the len bytes of s->buf to the writer once the chunk before is
// written, and gives s->buf the other buffer. 0, or -14 when a write
// failed ("failed to mtd write" printed; nothing more is written).
int overlap_put(decode_stream *s, uint32_t len);

// Waits for the chunk in hand and prints what it left: 0 or -14.
int overlap_finish(decode_stream *s);
