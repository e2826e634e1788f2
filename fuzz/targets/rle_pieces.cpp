// The run-length decoder fed in pieces of every size from 1 to 256 bytes:
// whatever the container, the bytes decoded do not depend on how it was cut,
// and a container the encoder made decodes back to its input.
//
// Input: byte 0 chooses the piece size, byte 1 the mode, the rest is the
// container (mode bit 0 clear) or the data to encode first (bit 0 set; bits
// 1..2 pick max_record, bits 3..5 min_run, bit 6 a tight output room).
#include <vector>

#include "codec/rle.h"
#include "fuzz/support/scratch.h"

namespace {

constexpr uint32_t OUTPUT_ROOM = 65536;   // one record at most: taken after each
constexpr uint32_t PIECE_MAX = 256;
constexpr uint32_t INPUT_ROOM = 4 + 65535 + PIECE_MAX; // a whole literal and a piece

struct span {
    const uint8_t *data;
    size_t size;
};

// Decodes what has become complete, appending it to out; false once the
// decoder refuses input.
void drain(rle_state *state, std::vector<uint8_t> &output, std::vector<uint8_t> &out)
{
    uint32_t produced = 0;
    while (rle_decode_record(state, output.data(), &produced) == 0) {
        out.insert(out.end(), output.begin(), output.begin() + produced);
        if (rle_take(state, output.data(), produced) != int(produced))
            fuzz_fail("rle_take did not take the %u bytes waiting", produced);
    }
    if (produced > OUTPUT_ROOM)
        fuzz_fail("the decoder says %u bytes wait in a room of %u", produced, OUTPUT_ROOM);
}

// Feeds the container in pieces of piece bytes after a first piece that
// also holds the header; what came out.
std::vector<uint8_t> decode_in_pieces(span container, size_t piece, uint32_t input_room)
{
    std::vector<uint8_t> input(input_room), output(OUTPUT_ROOM), out;
    rle_state state;
    if (rle_decoder_init(&state, input.data(), input_room, OUTPUT_ROOM) != 0)
        fuzz_fail("rle_decoder_init refused its buffers");
    size_t at = 0;
    while (at < container.size) {
        size_t n = at == 0 ? RLE_HEADER_SIZE + piece : piece;
        if (n > container.size - at)
            n = container.size - at;
        if (rle_feed(&state, container.data + at, int32_t(n)) != 0)
            break;
        at += n;
        drain(&state, output, out);
    }
    return out;
}

void check_any_container(span container, size_t piece)
{
    if (container.size <= RLE_HEADER_SIZE)
        return;
    uint32_t whole_room = uint32_t(container.size - RLE_HEADER_SIZE);
    std::vector<uint8_t> whole = decode_in_pieces(container, container.size, whole_room);
    if (decode_in_pieces(container, piece, INPUT_ROOM) != whole)
        fuzz_fail("pieces of %zu bytes decode otherwise than the whole container", piece);
}

void check_round_trip(span raw, size_t piece, uint8_t mode)
{
    static const uint32_t max_records[] = {16, 1024, 65535, 70000};
    uint32_t max_record = max_records[(mode >> 1) & 3];
    uint32_t min_run = (mode >> 3) & 7;
    if (raw.size == 0 || raw.size > INT32_MAX)
        return;
    uint32_t room = mode & 0x40 ? uint32_t(raw.size) + RLE_HEADER_SIZE : uint32_t(raw.size) * 5 + RLE_HEADER_SIZE;
    std::vector<uint8_t> container(room);
    uint32_t capacity = room;
    int rc = rle_encode(raw.data, int32_t(raw.size), container.data(), &capacity, min_run, max_record, 7, 9);
    if (rc != 0) {
        if (!(mode & 0x40))
            fuzz_fail("rle_encode returned %d with room for the worst case", rc);
        return;
    }
    if (capacity > room)
        fuzz_fail("rle_encode says it wrote %u bytes into %u", capacity, room);
    std::vector<uint8_t> out = decode_in_pieces({container.data(), capacity}, piece, INPUT_ROOM);
    if (out != std::vector<uint8_t>(raw.data, raw.data + raw.size))
        fuzz_fail("%zu bytes do not come back from their container in pieces of %zu", raw.size, piece);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t piece = size_t(data[0]) % PIECE_MAX + 1;
    uint8_t mode = data[1];
    span rest = {data + 2, size - 2};
    if (mode & 1)
        check_round_trip(rest, piece, mode);
    else
        check_any_container(rest, piece);
    return 0;
}
