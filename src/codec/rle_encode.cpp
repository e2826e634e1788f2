/*
 * Encodes a whole buffer in one pass into a header and a row of records. rle_encode repeatedly
 * asks rle_next_record for the kind and length of the next stretch, and put_record writes it if it
 * fits. The header goes out first with provisional totals, which are filled in once the records
 * are done. On failure out may be partly written, but the caller's capacity is left as it was.
 */
#include <cstring>

#include "codec/rle.h"

namespace {

struct rle_record {
    uint8_t kind;
    uint32_t length;
};

uint32_t leading_equal(const uint8_t *s, uint32_t n)
{
    uint32_t r = 1;
    while (r < n && s[r] == s[0])
        r++;
    return r;
}

// A literal ends just before the first streak of min_run equal bytes.
uint32_t literal_length(const uint8_t *s, uint32_t n, uint32_t min_run)
{
    // For abcdddddd with min_run 6, the streak reaches 6 at i = 8, giving a literal of 3 bytes.
    // The result is never 0, because the caller has already taken a long enough run at the start.
    uint32_t streak = 1;
    for (uint32_t i = 1; i < n; i++) {
        streak = s[i] == s[i - 1] ? streak + 1 : 1;
        if (streak == min_run)
            return i + 1 - min_run;
    }
    return n;
}

// Kind and length of the record for the remaining n input bytes, covering at
// most limit of them.
rle_record rle_next_record(const uint8_t *s, uint32_t n, uint32_t min_run, uint32_t limit)
{
    uint32_t l = limit < n ? limit : n;
    if (n == 1)
        return {RLE_KIND_LITERAL, 1};
    // This is the last byte before a record boundary. Since n is at least 2 here, s[1] can be
    // read; either kind takes 5 bytes.
    if (l == 1)
        return {s[0] == s[1] ? RLE_KIND_RUN : RLE_KIND_LITERAL, 1};
    if (s[0] == s[1]) {
        uint32_t r = leading_equal(s, l);
        // Equal bytes that fill the whole allowed stretch become a run even below min_run, as no
        // literal could continue after them.
        if (r == l || r >= min_run)
            return {RLE_KIND_RUN, r};
    }
    return {RLE_KIND_LITERAL, literal_length(s, l, min_run)};
}

void write_header(rle_header *h, uint32_t in_len, uint32_t min_run, uint32_t max_record,
                  uint32_t check_a, uint32_t check_b)
{
    std::memset(h, 0, sizeof *h);
    h->magic.set(RLE_MAGIC);
    h->version.set(RLE_VERSION);
    h->hsize.set(RLE_HEADER_SIZE);
    h->check_a.set(check_a);
    h->check_b.set(check_b);
    h->raw_length.set(in_len);
    h->packed_length.set(RLE_HEADER_SIZE);
    h->min_run.set(min_run);
    h->max_record.set(max_record);
    h->record_hsize.set(RLE_RECORD_HSIZE);
}

// Writes one record at out; its size, or 0 when it would pass the room.
uint32_t put_record(uint8_t *out, uint32_t room, const uint8_t *s, rle_record rec)
{
    uint32_t data = rec.kind == RLE_KIND_RUN ? 1 : rec.length;
    if (room < RLE_RECORD_HSIZE + data)
        return 0;
    out[0] = uint8_t(rec.length);
    out[1] = uint8_t(rec.length >> 8);
    out[2] = rec.kind;
    out[3] = RLE_RECORD_MARKER;
    // For a run, data is 1, so only the repeated byte is copied.
    std::memcpy(out + RLE_RECORD_HSIZE, s, data);
    return RLE_RECORD_HSIZE + data;
}

} // namespace

int rle_encode(const uint8_t *in, int32_t in_len, uint8_t *out, uint32_t *capacity,
               uint32_t min_run, uint32_t max_record, uint32_t check_a, uint32_t check_b)
{
    if (!in || !out || !capacity || in_len <= 0)
        return -22;
    uint32_t room = *capacity;
    if (room < RLE_HEADER_SIZE || room < uint32_t(in_len))
        return -14;
    if (min_run < RLE_MIN_RUN)
        min_run = RLE_MIN_RUN;
    if (max_record > RLE_MAX_RECORD)
        max_record = RLE_MAX_RECORD;
    if (max_record < min_run)
        return -14;

    // The header consists of byte arrays, so out needs no particular alignment.
    rle_header *h = reinterpret_cast<rle_header *>(out);
    write_header(h, in_len, min_run, max_record, check_a, check_b);
    uint32_t packed = RLE_HEADER_SIZE, records = 0;
    for (uint32_t done = 0; done < uint32_t(in_len);) {
        // At done = 70000 with max_record 65535, the remainder is 4465 and the limit 61070, so the
        // record ends at 131070 at the latest.
        uint32_t limit = max_record - done % max_record;
        rle_record rec = rle_next_record(in + done, in_len - done, min_run, limit);
        uint32_t n = put_record(out + packed, room - packed, in + done, rec);
        if (n == 0)
            return -14; // the container would grow past the room
        packed += n;
        records++;
        done += rec.length;
    }
    h->packed_length.set(packed);
    h->records.set(records);
    *capacity = packed;
    return 0;
}
