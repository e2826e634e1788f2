#pragma once
// What the read-back files share: the runs of kept bytes and the reader
// that gives the device's bytes in the order of the stream.
#include <cstdint>

#include "install/readback/readback.h"

// Calls each(stream position, bytes, count) for every run of bytes in
// [pos, pos + len) that the device keeps as given; data holds the bytes of
// that range. Stops at the first call that returns false.
template <typename Each>
bool for_each_kept(const readback_layout &l, uint64_t pos, const uint8_t *data, uint64_t len,
                   Each each)
{
    if (!l.record)
        return each(pos, data, len);
    const uint64_t start = pos, end = pos + len;
    while (pos < end) {
        uint32_t in = uint32_t(pos % l.record);
        uint64_t run = 0;
        if (in < l.writesize) {
            run = l.writesize - in;
        } else {
            bool kept = l.keep[in - l.writesize];
            while (in + run < l.record && l.keep[in + run - l.writesize] == kept)
                run++;
            if (!kept) {
                pos += run < end - pos ? run : end - pos;
                continue;
            }
        }
        if (run > end - pos)
            run = end - pos;
        if (!each(pos, data + (pos - start), run))
            return false;
        pos += run;
    }
    return true;
}

// CRC-32 of any bytes, aligned or not.
uint32_t crc32_unaligned(uint32_t crc, const uint8_t *p, uint64_t n);

// The device's bytes in stream order, one unit at a time: a good erase
// block on NAND (its pages, with their OOB areas for page records), 256 KiB
// elsewhere.
struct readback_reader {
    const readback_target *t;
    const readback_layout *l;
    int fd = -1;            // where the bytes are read
    int own_fd = -1;        // a descriptor of our own (eMMC, O_DIRECT), closed at the end
    uint8_t *buf = nullptr; // the unit, aligned for O_DIRECT
    uint32_t room = 0;
    uint64_t next_dev = 0;  // device offset of the next unit
    uint64_t unit_pos = 0;  // stream position of buf[0]
    uint32_t unit_len = 0;
    uint64_t unit_dev = 0;  // device offset of buf[0]
    readback_reader(const readback_target *target, const readback_layout *layout)
        : t(target), l(layout) {}
    readback_reader(const readback_reader &) = delete;
    readback_reader &operator=(const readback_reader &) = delete;
    ~readback_reader();
};

// Opens what the reader reads and sizes its unit: 0, or -14 (reason printed).
int reader_open(readback_reader *r);
// Reads the next unit, covering stream positions from unit_pos + unit_len,
// at most want bytes of them: 0, or -14 (reason printed).
int reader_next(readback_reader *r, uint64_t want);
// Prints where the stream position pos lies on the device.
void reader_say_difference(const readback_reader *r, uint64_t pos);
