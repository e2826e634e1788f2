/*
 * Decodes a run-length container piece by piece, using two buffers that the caller owns. rle_feed
 * strips the header from the first piece and queues the rest in input; rle_decode_record turns one
 * queued record into bytes behind those already waiting in output; rle_take drops the bytes the
 * caller has used. The state holds only counts for output, so the same output buffer must be
 * passed to each call. Input must have room for the largest record with its 4-byte head, and
 * output for its decoded length, or that record never decodes.
 */
#include <cstring>

#include "base/say.h"
#include "codec/rle.h"

namespace {

bool has_header(const rle_state *s)
{
    return s->header.magic.get() == RLE_MAGIC;
}

// Takes the header from the front of the first piece; the bytes it used.
int take_header(rle_state *s, const uint8_t *piece, uint32_t len)
{
    if (len < RLE_HEADER_SIZE)
        return -14;
    rle_header h;
    std::memcpy(&h, piece, sizeof h);
    if (h.magic.get() != RLE_MAGIC || h.record_hsize.get() != RLE_RECORD_HSIZE)
        return -14;
    // The subtraction cannot wrap after the length check above. Since the buffer is still empty
    // here, passing this test also means make_room cannot fail for the first piece.
    if (len - RLE_HEADER_SIZE > s->input_room)
        return -14; // leave the state headerless when the rest cannot be kept
    s->header = h;
    return RLE_HEADER_SIZE;
}

// Moves the buffered bytes to the front of input when the piece would not
// fit behind them.
bool make_room(rle_state *s, uint32_t len)
{
    // Buffered never exceeds input_room, so neither subtraction wraps. With room 100, head 60 and
    // 20 buffered, a piece of 30 fits in total but not in the 20 bytes behind, so the data moves
    // to the front first.
    if (len > s->input_room - s->buffered)
        return false;
    if (len > s->input_room - s->head - s->buffered) {
        std::memmove(s->input, s->input + s->head, s->buffered);
        s->head = 0;
    }
    return true;
}

} // namespace

int rle_decoder_init(rle_state *state, uint8_t *input, uint32_t input_room, uint32_t output_room)
{
    if (!state || !input || input_room == 0 || output_room == 0)
        return -14;
    // A zero magic is what has_header reads as no header yet, so the next piece fed must start
    // with one.
    std::memset(&state->header, 0, sizeof state->header);
    state->buffered = state->head = state->waiting = state->invalid = 0;
    state->input = input;
    state->input_room = input_room;
    state->output_room = output_room;
    return 0;
}

int rle_feed(rle_state *state, const uint8_t *piece, int32_t piece_len)
{
    if (!state || !piece || piece_len <= 0 || state->invalid)
        return -14;
    uint32_t len = uint32_t(piece_len);
    if (!has_header(state)) {
        int used = take_header(state, piece, len);
        if (used < 0)
            return -14;
        piece += used;
        len -= uint32_t(used);
    }
    if (!make_room(state, len))
        return -14;
    std::memcpy(state->input + state->head + state->buffered, piece, len);
    state->buffered += len;
    return 0;
}

int rle_decode_record(rle_state *state, uint8_t *output, uint32_t *produced)
{
    if (!state || !output || !produced || !has_header(state))
        return -14;
    *produced = state->waiting;
    // Even the smallest useful record has one data byte after its head, so nothing is parsed
    // before 5 bytes are there.
    if (state->buffered <= RLE_RECORD_HSIZE)
        return -14;
    const uint8_t *rec = state->input + state->head;
    uint32_t length = uint32_t(rec[0]) | uint32_t(rec[1]) << 8;
    uint8_t kind = rec[2];
    if (kind != RLE_KIND_LITERAL && kind != RLE_KIND_RUN) {
        say("invalid blk format,%x\n", kind);
        // Head stays on the bad record, and rle_feed refuses more from now on. The flag also lets
        // a caller tell this -14 from a call for more input.
        state->invalid = 1;
        *produced = 0;
        return -14;
    }
    uint32_t data = kind == RLE_KIND_RUN ? 1 : length;
    // Nothing has changed yet, so the same record can be retried after a feed or a take. The bytes
    // 0a 00 02 ff 41 consume 5 bytes of input but need 10 of output.
    if (state->buffered < RLE_RECORD_HSIZE + data || length > state->output_room - state->waiting)
        return -14;
    uint8_t *at = output + state->waiting;
    if (kind == RLE_KIND_RUN)
        std::memset(at, rec[RLE_RECORD_HSIZE], length);
    else
        std::memcpy(at, rec + RLE_RECORD_HSIZE, length);
    state->head += RLE_RECORD_HSIZE + data;
    state->buffered -= RLE_RECORD_HSIZE + data;
    if (state->buffered == 0)
        state->head = 0;
    state->waiting += length;
    *produced = state->waiting;
    return 0;
}

int rle_take(rle_state *state, uint8_t *output, uint32_t n)
{
    if (!state || !output || !has_header(state))
        return -14;
    // Asking for more than is waiting empties the buffer; the return value tells how much really
    // went.
    if (n > state->waiting)
        n = state->waiting;
    state->waiting -= n;
    std::memmove(output, output + n, state->waiting);
    return int(n);
}

int rle_sizes(const rle_header *header, uint32_t *raw_length, uint32_t *packed_length)
{
    if (!header || header->magic.get() != RLE_MAGIC)
        return -14;
    if (raw_length)
        *raw_length = header->raw_length.get();
    if (packed_length)
        *packed_length = header->packed_length.get();
    return 0;
}

int rle_checks(const rle_header *header, uint32_t *check_a, uint32_t *check_b)
{
    if (!header || header->magic.get() != RLE_MAGIC)
        return -14;
    if (check_a)
        *check_a = header->check_a.get();
    if (check_b)
        *check_b = header->check_b.get();
    return 0;
}
