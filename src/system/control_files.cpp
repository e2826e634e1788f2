// The text files of the keypad and DSP drivers under /proc.
#include "system/device_control.h"

#include "platform/platform.h"

#include <cstring>
#include <fcntl.h>

int proc_write(const char *path, const char *text)
{
    plat_fd fd(plat_open(path, O_RDWR));
    if (fd.get() < 0)
        return -5;
    if (plat_write(fd.get(), text, strlen(text)) < 0) {
        // best effort: the driver's answer changes nothing for the caller
    }
    return 0;
}

int proc_read(const char *path, char *buf, int size)
{
    plat_fd fd(plat_open(path, O_RDONLY));
    if (fd.get() < 0)
        return -5;
    return int(plat_read(fd.get(), buf, size_t(size)));
}

void watchdog_write(const char *text) { proc_write("/proc/keypad/watchdog", text); }
void lcd_backlight(const char *text) { proc_write("/proc/keypad/lcd_bklight", text); }
