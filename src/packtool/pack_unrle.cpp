// brantle-pack unrle: a run-length container (a cypher2 payload as
// extracted) decoded back into the bytes it was built from, streaming.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "packtool/pack_args.h"
#include "packtool/pack_commands.h"
#include "codec/rle.h"
#include "codec/write_full.h"
#include "image/checksum.h"
#include "image/read_full.h"

namespace {

// The largest amount read from the container at once, 64 KiB. INPUT_ROOM builds on it so that a
// whole piece fits behind an unfinished record.
constexpr uint32_t PIECE = 65536;
// Room for a piece behind the largest record that may still wait for its end.
constexpr uint32_t INPUT_ROOM = PIECE + RLE_RECORD_HSIZE + RLE_MAX_RECORD;
constexpr uint32_t OUTPUT_ROOM = 2 * PIECE;

enum { OPT_OUTPUT = 256 };

const option unrle_options[] = {
    {"output", required_argument, nullptr, OPT_OUTPUT},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct unrle_args {
    positional_args files;
    const char *output;
};

int take_unrle_option(int val, const char *arg, void *ctx)
{
    unrle_args *a = static_cast<unrle_args *>(ctx);
    if (val == 1)
        return take_positional(&a->files, arg);
    a->output = arg; // OPT_OUTPUT, the only other option
    return 0;
}

// State carried across pieces. The decoder keeps incomplete records and its history in state,
// while written and crc accumulate over the bytes already flushed, for check_result to compare at
// the end. The pointers and the descriptor are borrowed from unrle_file, whose buffers must
// outlive the decoding.
struct unrle_stream {
    rle_state state;
    uint8_t *output;
    int out_fd;
    const char *out_path;
    uint32_t written;
    uint32_t crc;
};

// Writes the decoded bytes waiting in output and hands them back.
int flush_output(unrle_stream *s, uint32_t waiting)
{
    // Count and crc advance only after a complete write, so they describe what the file holds.
    // rle_take comes last because the bytes must be written and summed before the decoder gets its
    // buffer back.
    if (write_full(s->out_fd, s->output, waiting) != waiting) {
        say("failed to write output,%m,%s\n", s->out_path);
        return -14;
    }
    s->crc = crc32(s->crc, s->output, waiting);
    s->written += waiting;
    rle_take(&s->state, s->output, waiting);
    return 0;
}

// Decodes every record that is buffered in full.
int drain_records(unrle_stream *s)
{
    // A zero result means a record was decoded, so the loop tries the next. Otherwise, waiting
    // output is flushed and decoding is tried again; with none waiting, the loop ends. That return
    // of 0 does not vouch for the data: decode_records still looks at state.invalid.
    for (;;) {
        uint32_t waiting = 0;
        if (rle_decode_record(&s->state, s->output, &waiting) == 0)
            continue;
        if (waiting == 0)
            return 0;
        if (flush_output(s, waiting) != 0)
            return -14;
    }
}

// Feeds the container after its header, piece by piece, up to its packed length.
int decode_records(unrle_stream *s, int in_fd, const char *path, uint32_t remaining)
{
    heap_buffer piece(PIECE);
    if (!piece)
        return -14;
    while (remaining > 0) {
        // The last piece may be short: 150000 remaining bytes are read as 65536, 65536 and 18928.
        // Bytes after the packed length are never read.
        uint32_t n = remaining < PIECE ? remaining : PIECE;
        if (read_full(in_fd, piece.data, n) != ssize_t(n)) {
            say("container ends before its packed length,%s\n", path);
            return -14;
        }
        // Leaving before the subtraction keeps remaining above zero, even on the last piece, and
        // so the test after the loop sees the failure.
        if (rle_feed(&s->state, piece.data, int32_t(n)) != 0 || drain_records(s) != 0)
            break;
        remaining -= n;
    }
    // Success needs all three: no invalid record, the full packed length consumed, and no partial
    // record left in the input buffer.
    if (s->state.invalid || remaining > 0 || s->state.buffered > 0) {
        say("container holds an invalid record,%s\n", path);
        return -14;
    }
    return 0;
}

// The decoded bytes must be those the container was built from.
int check_result(const unrle_stream *s, const char *path)
{
    uint32_t raw_length = 0, check_a = 0;
    rle_sizes(&s->state.header, &raw_length, nullptr);
    rle_checks(&s->state.header, &check_a, nullptr);
    // The length is compared before the crc, so a wrong size is reported as such.
    if (s->written != raw_length) {
        say("container decodes to %u bytes, not %u,%s\n", s->written, raw_length, path);
        return -14;
    }
    if (s->crc != check_a) {
        say("container crc 0x%08x does not match 0x%08x,%s\n", s->crc, check_a, path);
        return -14;
    }
    return 0;
}

// Reads the header and prepares the decoder. The decoder must be initialised before the header is
// fed, and the header fed before rle_sizes can read it from the state. The packed length counts
// the header, so a smaller value is refused here; otherwise the caller's subtraction would wrap to
// a huge unsigned number.
int start_stream(unrle_stream *s, int in_fd, const char *path, uint8_t *input, uint32_t *packed)
{
    alignas(4) uint8_t head[RLE_HEADER_SIZE];
    if (read_full(in_fd, head, sizeof head) != ssize_t(sizeof head) ||
        rle_decoder_init(&s->state, input, INPUT_ROOM, OUTPUT_ROOM) != 0 ||
        rle_feed(&s->state, head, sizeof head) != 0 ||
        rle_sizes(&s->state.header, nullptr, packed) != 0 || *packed < RLE_HEADER_SIZE) {
        say("not a run-length container,%s\n", path);
        return -14;
    }
    return 0;
}

int unrle_file(const char *path, const char *out_path)
{
    unique_fd in(::open(path, O_RDONLY));
    if (in.get() < 0) {
        say("failed to open container,%m,%s\n", path);
        return -14;
    }
    heap_buffer input(INPUT_ROOM), output(OUTPUT_ROOM);
    if (!input || !output)
        return -14;
    unrle_stream s = {};
    uint32_t packed = 0;
    if (start_stream(&s, in.get(), path, input.data, &packed) != 0)
        return -14;
    // Opened only after the header was accepted, because O_TRUNC would already have emptied an
    // existing output file when the input turned out not to be a container.
    unique_fd out(::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (out.get() < 0) {
        say("failed to create output,%m,%s\n", out_path);
        return -14;
    }
    s.output = output.data;
    s.out_fd = out.get();
    s.out_path = out_path;
    // Decoded bytes reach the file before the final length and crc are known, so a late mismatch
    // has to remove it.
    if (decode_records(&s, in.get(), path, packed - RLE_HEADER_SIZE) != 0 ||
        check_result(&s, path) != 0) {
        ::unlink(out_path); // nothing that looks like a good result stays
        return -14;
    }
    return 0;
}

} // namespace

int pack_unrle(int argc, char **argv)
{
    unrle_args a = {};
    a.files.wanted = 1;
    int r = parse_pack_args(argc, argv, unrle_options, take_unrle_option, &a);
    if (r == ARGS_OK)
        r = require_positional(&a.files, "CONTAINER");
    // Tested only while r is still ARGS_OK, so that --help without --output keeps its status 0.
    if (r == ARGS_OK && !a.output) {
        say("unrle needs --output FILE\n");
        r = ARGS_REFUSED;
    }
    if (r != ARGS_OK)
        return args_status(r);
    return unrle_file(a.files.values[0], a.output) == 0 ? 0 : PACK_EXIT_FAILED;
}
