#include "flash/unit_write.h"

#include "flash/requests.h"
#include "flash/write_rules.h"

#include "base/say.h"
#include "platform/platform.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The bytes of the units that start before the partition's end: a system
// call per unit would cost a NOR partition of write size 1 one per byte.
uint32_t units_inside(const write_target &t, uint64_t at, uint32_t len)
{
    if (at >= t.size)
        return 0;
    uint64_t room = (t.size - at + t.unit - 1) / t.unit * t.unit;
    return room < len ? uint32_t(room) : len;
}

int write_units(const write_target &t, int fd, int out_fd, const uint8_t *data, int len,
                uint64_t *offset)
{
    uint64_t at = *offset;
    uint32_t left = uint32_t(len);
    uint32_t run = units_inside(t, at, left);
    if (run > 0) {
        if (plat_lseek(fd, int64_t(at), SEEK_SET) < 0) {
            say("failed to lseek,%m\n");
            return -5;
        }
        if (write_all_or_fail(out_fd, data, run) < 0) {
            say("failed to write,%m\n");
            return -5;
        }
        left -= run;
        at += run;
    }
    *offset = at;
    if (left > 0) {
        errno = ENOSPC;
        say("Data did not fit into device, io failed,lef=%d,writesize=%d\n", int(left), int(t.unit));
        return -14;
    }
    return 0;
}

} // namespace

int write_checked_units(int kind, int fd, const uint8_t *data, int len, uint64_t *offset, int mode,
                        int sim_fd)
{
    write_target t;
    write_refusal r;
    if (write_target_query(kind, fd, mode, &t, &r) < 0 || write_length_check(&t, len, &r) < 0 ||
        write_room_check(&t, len, *offset, &r) < 0)
        return say_refusal(&r);
    return write_units(t, fd, sim_fd > 0 ? sim_fd : fd, data, len, offset);
}
