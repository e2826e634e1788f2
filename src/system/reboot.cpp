// The reboot sequence: DSP reset, backlight off, then the watchdog commands
// that end in a restart.
#include "system/device_control.h"

#include "platform/platform.h"

#include <cstdlib>

static void reset_dsp()
{
    proc_write("/proc/dsplink/bklight", "0");
    plat_usleep(500000);
    if (proc_write("/proc/dsplink/reset", "1") < 0) {
        // older DSP drivers have the soft and hard reset as two files
        proc_write("/proc/dsplink/rstsw", "1");
        proc_write("/proc/dsplink/rsthw", "1");
    }
}

int reboot_device(int wait)
{
    if (plat_exists("/proc/dsplink"))
        reset_dsp();
    plat_sync();
    plat_sleep(1);
    lcd_backlight("0");
    plat_usleep(500000);
    watchdog_write("201");
    plat_usleep(500000);
    watchdog_write("1");
    if (!wait)
        return 0;
    plat_sleep(60000); // the watchdog restarts the device long before this ends
    exit(0);
}
