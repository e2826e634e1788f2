/*
 * Hashes a file once from start to end while another reader takes ranges of it. follow_take fills
 * a skipped stretch from the file, checks bytes taken again against the kept tail, and adds what
 * is new; follow_end reads the rest. Once broken is set it stays set, and follow_end then returns
 * -1 and its digest must not be used.
 */
#include "trust/read_follower.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t GAP_PIECE = 1 << 20;

void add(read_follower *f, const uint8_t *data, size_t n)
{
    digest_add(&f->digest, data, n);
    f->upto += n;
    if (n >= FOLLOW_TAIL) {
        memcpy(f->tail, data + n - FOLLOW_TAIL, FOLLOW_TAIL);
        f->tail_len = FOLLOW_TAIL;
        return;
    }
    // Old bytes are dropped just far enough to fit the new ones: with 200 kept and 100 new, keep
    // is 156 and the tail is full at 256.
    size_t keep = f->tail_len + n > FOLLOW_TAIL ? FOLLOW_TAIL - n : f->tail_len;
    memmove(f->tail, f->tail + f->tail_len - keep, keep);
    memcpy(f->tail + keep, data, n);
    f->tail_len = keep + n;
}

// Reads and adds the bytes [upto, to) that the reader passed over.
void fill_gap(read_follower *f, uint64_t to)
{
    while (!f->broken && f->upto < to) {
        size_t want = to - f->upto < GAP_PIECE ? size_t(to - f->upto) : GAP_PIECE;
        ssize_t n = f->gap ? ::pread(f->fd, f->gap.data, want, off_t(f->upto)) : -1;
        if (n <= 0)
            f->broken = true;
        else
            add(f, f->gap.data, size_t(n));
    }
}

} // namespace

read_follower::read_follower(int file, uint64_t file_size)
    : fd(file), size(file_size), upto(0), tail{}, tail_len(0), broken(false), gap(GAP_PIECE)
{
    digest_start(&digest);
}

void follow_take(read_follower *f, const uint8_t *data, size_t n, uint64_t offset)
{
    if (f->broken)
        return;
    if (offset > f->upto)
        fill_gap(f, offset);
    if (offset < f->upto) { // taken again: the bytes must be those added
        uint64_t again = f->upto - offset;
        size_t cmp = again < n ? size_t(again) : n;
        // With upto at 1000, a range of 300 bytes at 900 has its first 100 compared and the other
        // 200 added. A reach further back than the tail cannot be compared and counts as a
        // mismatch; testing that first also keeps the subtraction from wrapping.
        if (again > f->tail_len ||
            memcmp(f->tail + (f->tail_len - size_t(again)), data, cmp) != 0) {
            f->broken = true;
            return;
        }
        data += cmp;
        n -= cmp;
    }
    if (n > 0 && f->upto + n > f->size) // beyond the end the file had
        f->broken = true;
    else if (n > 0)
        add(f, data, n);
}

int follow_end(read_follower *f, uint8_t out[DIGEST_BYTES])
{
    fill_gap(f, f->size);
    digest_end(&f->digest, out);
    return f->broken ? -1 : 0;
}
