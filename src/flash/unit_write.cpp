#include "flash/unit_write.h"

#include "flash/requests.h"

#include "base/say.h"
#include "platform/platform.h"

#include <unistd.h>

bool units_aligned(int len, uint32_t unit)
{
    if (len >= 0 && uint32_t(len) % unit == 0)
        return true;
    say("buffer not writesize aligned, bufleft = %d,writesize = %d\n", len, int(unit));
    return false;
}

// The bytes of the units that start before the partition's end: a system
// call per unit would cost a NOR partition of write size 1 one per byte.
static uint32_t units_inside(const unit_target &t, uint64_t at, uint32_t len)
{
    if (at >= t.size)
        return 0;
    uint64_t room = (t.size - at + t.unit - 1) / t.unit * t.unit;
    return room < len ? uint32_t(room) : len;
}

int write_units(const unit_target &t, const uint8_t *data, int len, uint64_t *offset)
{
    uint64_t at = *offset;
    uint32_t left = uint32_t(len);
    uint32_t run = units_inside(t, at, left);
    if (run > 0) {
        if (plat_lseek(t.fd, int64_t(at), SEEK_SET) < 0) {
            say("failed to lseek,%m\n");
            return -5;
        }
        if (write_all_or_fail(t.out_fd, data, run) < 0) {
            say("failed to write,%m\n");
            return -5;
        }
        left -= run;
        at += run;
    }
    *offset = at;
    if (left > 0) {
        say("Data did not fit into device, io failed,lef=%d,writesize=%d\n", int(left), int(t.unit));
        return -14;
    }
    return 0;
}
