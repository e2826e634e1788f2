// Stopping the other processes of the device before an install.
#include "system/device_control.h"

#include "base/say.h"
#include "platform/platform.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

const char *const keep_list[KEEP_LIST_COUNT] = {
    "init", "getty", "sh", "-sh", "telnetd", "/bin/sh", "-/bin/sh",
};

namespace {

struct kill_pass {
    int self;
    const char *const *list;
    int count;
};

// The process id of a /proc entry; 0 for anything that is not a number, so
// that no mis-read entry is ever signalled.
int entry_pid(const char *name)
{
    if (name[0] < '0' || name[0] > '9')
        return 0;
    char *end = nullptr;
    long pid = strtol(name, &end, 10);
    return *end || pid > 0x7fffffff ? 0 : int(pid);
}

void kill_entry(const char *name, void *ctx)
{
    const kill_pass *pass = static_cast<const kill_pass *>(ctx);
    int pid = entry_pid(name);
    if (pid <= 9 || pid == pass->self)
        return;
    if (pass->list && pass->count > 0 && proc_is_kept(name, pass->list, pass->count))
        return;
    say("kill proc(pid=%s)\n", name);
    plat_kill(pid, SIGTERM);
    plat_usleep(10000);
    plat_kill(pid, SIGKILL);
}

} // namespace

int kill_procs(const char *const *list, int count)
{
    kill_pass pass{int(getpid()), list, count};
    if (plat_list_dir("/proc", kill_entry, &pass) < 0) {
        say("opendir /proc failed\n");
        return -14;
    }
    return 0;
}

int kill_others()
{
    plat_sync();
    plat_sleep(1);
    watchdog_write("0");
    kill_procs(keep_list, KEEP_LIST_COUNT);
    watchdog_write("0");
    kill_procs(keep_list, KEEP_LIST_COUNT);
    watchdog_write("0");
    plat_sync();
    plat_sleep(1);
    return 0;
}
