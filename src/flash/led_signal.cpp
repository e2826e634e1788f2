// The keypad driver's control files, as the flash layer uses them.
#include "flash/flash.h"
#include "flash/requests.h"

#include "platform/platform.h"

#include <cstring>
#include <fcntl.h>

int control_file_write(const char *path, const char *text)
{
    plat_fd file(plat_open(path, O_RDWR));
    if (file.get() < 0)
        return -5;
    if (write_all_or_fail(file.get(), text, uint32_t(strlen(text))) < 0)
        return -14;
    return 0;
}

void led_signal()
{
    if (control_file_write("/proc/keypad/led_flick", "0xffffffff 500 500") < 0)
        control_file_write("/proc/keypad/led", "0 -1 0xffffffff");
}
