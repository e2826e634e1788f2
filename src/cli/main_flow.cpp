#include <cerrno>
#include <unistd.h>

#include "base/say.h"
#include "cli/command_line.h"
#include "cli/programs.h"
#include "codec/unpacker.h"
#include "system/device_control.h"
#include "walk/list_image.h"

namespace {

// Every command reads the image unscrambled; false when that failed.
bool unpack(const char *path, bool report)
{
    errno = 0; // %m shows "Success" when the failure was not the system's
    if (rom_unpack(path) >= 0)
        return true;
    if (report)
        say("unpacker file failed,%m,%s\n", path);
    return false;
}

int run_info(const tool_options *o)
{
    if (o->verbose)
        say("show info:%s\n", o->rom_path);
    if (!unpack(o->rom_path, true))
        return EXIT_UNPACK_FAILED;
    return list_image(o->rom_path, nullptr, o->flags, 0, o->all_info) < 0 ? EXIT_COMMAND_FAILED : 0;
}

// Installation is not part of this build. It is refused before anything is
// stopped, written to the watchdog or unscrambled: a standalone run must not
// leave the device with its processes killed and nothing installed.
int refuse_execute(const tool_options *o)
{
    say("failed to execute rom,installation is not available in this build,%s\n", o->rom_path);
    return EXIT_COMMAND_FAILED;
}

int run_extract(const tool_options *o)
{
    if (o->verbose)
        say("extract rom:%s\n", o->rom_path);
    if (!unpack(o->rom_path, true))
        return EXIT_UNPACK_FAILED;
    return list_image(o->rom_path, "./", o->flags, o->header, 1) < 0 ? EXIT_COMMAND_FAILED : 0;
}

// By cmd: 0 information, 1 execute, 2 extract.
int (*const COMMANDS[])(const tool_options *) = {run_info, refuse_execute, run_extract};

// Detaches, or only leaves the caller's session; -1 when detaching failed.
int start_session(const tool_options *o)
{
    if (!o->background) {
        setsid();
        return 0;
    }
    if (daemonize() < 0) {
        say("failed to run in background,%m\n");
        return -1;
    }
    return 0;
}

} // namespace

int brantle_main(int argc, char **argv)
{
    read_command_line(argc, argv);
    const tool_options *o = &g_options;
    if (o->cmd == 1)
        return refuse_execute(o);
    if (start_session(o) < 0)
        return EXIT_COMMAND_FAILED;
    if (o->kill)
        kill_others();
    int status = COMMANDS[o->cmd](o);
    if (status == 0 && o->reboot)
        reboot_device(1);
    return status;
}
