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

int write_units(const unit_target &t, const uint8_t *data, int len, uint64_t *offset)
{
    uint64_t at = *offset;
    uint32_t left = uint32_t(len);
    while (left > 0 && at < t.size) {
        if (plat_lseek(t.fd, int64_t(at), SEEK_SET) < 0) {
            say("failed to lseek,%m\n");
            return -5;
        }
        if (write_all_or_fail(t.out_fd, data, t.unit) < 0) {
            say("failed to write,%m\n");
            return -5;
        }
        data += t.unit;
        left -= t.unit;
        at += t.unit;
    }
    *offset = at;
    if (left > 0) {
        say("Data did not fit into device, io failed,lef=%d,writesize=%d\n", int(left), int(t.unit));
        return -14;
    }
    return 0;
}
