#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "base/say.h"
#include "cli/command_line.h"
#include "cli/programs.h"
#include "codec/unpacker.h"
#include "image/rom_image.h"
#include "install/install.h"
#include "install/install_lock.h"
#include "install/interrupt.h"
#include "install/progress.h"
#include "install/preflight/preflight.h"
#include "platform/platform.h"
#include "system/device_control.h"
#include "trust/image_trust.h"
#include "walk/list_image.h"

namespace {

// Every command reads the image unscrambled; false when that failed.
bool unpack(const char *path, bool report)
{
    plat_phase phase("unpack");
    errno = 0; // no earlier call's error: every failure below sets its own
    if (rom_unpack(path) >= 0)
        return true;
    if (report)
        say("unpacker file failed,%m,%s\n", path);
    return false;
}

// A listing's status: with --strict, every payload is checked (as -f crc
// asks, when -f asked for no check) and a check that failed fails the command.
int run_listing(const tool_options *o, const char *outdir, int header, int walk)
{
    uint32_t flags = uint32_t(o->flags);
    if (o->strict && !check_kind(flags))
        flags |= BLK_CHECK_CRC << 8;
    int failed_checks = 0;
    if (list_image(o->rom_path, outdir, flags, header, walk, &failed_checks) < 0)
        return EXIT_COMMAND_FAILED;
    return o->strict && failed_checks > 0 ? EXIT_COMMAND_FAILED : 0;
}

int run_info(const tool_options *o)
{
    if (o->verbose)
        say("show info:%s\n", o->rom_path);
    if (!unpack(o->rom_path, true))
        return EXIT_UNPACK_FAILED;
    return run_listing(o, nullptr, 0, o->all_info);
}

// What -e asks of the image before anything on the device changes: a good
// signature when the device trusts keys, the board it was built for, and
// the preflight's verdict on every block. All on one open file, which the
// install then reads: the bytes installed are the bytes verified.
int check_image(const tool_options *o, walk_image *w, signature_check *sig, preflight_result *checked)
{
    if (start_signature_check(o->rom_path, o->signature, sig) < 0)
        return -14;
    if (w->is_rom && check_board_identity(o->rom_path, &w->rom, uint32_t(o->flags) & BLK_FLAG_FORCE) < 0)
        return -14;
    return preflight_walk(w, uint32_t(o->flags), sig, checked);
}

// The image is unpacked and checked whole before anything on the device
// changes: only then are the other processes stopped, the watchdog told "0"
// (so that it does not restart the device in the middle of an install) and
// the partitions written. An image that is refused leaves the device running.
//
// SIGINT and SIGTERM are caught from the start, so that an image being
// unscrambled in place is never left half done; until the first block they
// end the run with nothing on the device changed.
int run_execute(const tool_options *o)
{
    interrupt_catch();
    if (o->verbose)
        say("execute rom:%s\n", o->rom_path);
    if (!unpack(o->rom_path, false))
        return EXIT_UNPACK_FAILED;
    walk_image image;
    signature_check sig;
    preflight_result checked;
    int checked_rc;
    {
        plat_phase phase("preflight");
        checked_rc = open_walk(o->rom_path, &image) < 0 ? -14 : check_image(o, &image, &sig, &checked);
    }
    if (interrupt_caught()) {
        say_interrupted_check();
        return interrupt_status();
    }
    if (checked_rc < 0)
        return EXIT_COMMAND_FAILED;
    if (o->kill)
        kill_others();
    if (o->reboot)
        watchdog_write("0");
    progress_start(checked.install_bytes);
    int rc = execute_walk(&image, uint32_t(o->flags), &checked);
    if (rc == 0 && !interrupt_caught())
        progress_done();
    else
        progress_stop();
    if (interrupt_caught()) {
        if (rc == 0)
            say_interrupted_after();
        return interrupt_status(); // and no reboot
    }
    return rc < 0 ? EXIT_COMMAND_FAILED : 0;
}

int run_extract(const tool_options *o)
{
    if (o->verbose)
        say("extract rom:%s\n", o->rom_path);
    if (!unpack(o->rom_path, true))
        return EXIT_UNPACK_FAILED;
    return run_listing(o, "./", o->header, 1);
}

// By cmd: 0 information, 1 execute, 2 extract.
int (*const COMMANDS[])(const tool_options *) = {run_info, run_execute, run_extract};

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

// A descriptor 0, 1 or 2 that is closed at start would be handed to the
// first file the tool opens: with standard output closed, every message
// would go into an image, a partition or a simulation file.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            break;
}

// The kill passes may end the reader of our output, and a hang-up may come
// with it: neither may stop an install half-way through a partition. A
// failed message is then only a lost line.
void outlive_the_reader(const tool_options *o)
{
    if (o->cmd != 1 && !o->kill)
        return;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
}

} // namespace

int brantle_main(int argc, char **argv)
{
    plat_phase phase("run");
    open_standard_descriptors();
    read_command_line(argc, argv);
    const tool_options *o = &g_options;
    if (start_session(o) < 0)
        return EXIT_COMMAND_FAILED;
    outlive_the_reader(o);
    plat_fd install_lock; // held to the end, through the reboot sequence
    if (o->cmd == 1 && take_install_lock(&install_lock) < 0)
        return EXIT_COMMAND_FAILED;
    if (o->kill && o->cmd != 1)
        kill_others(); // an install stops them once its image is checked
    int status = COMMANDS[o->cmd](o);
    if (status == 0 && o->reboot)
        reboot_device(1);
    return status;
}
