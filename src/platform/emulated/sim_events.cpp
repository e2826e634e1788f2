// The event log, and the calls that only leave a line in it: kill, sync and
// the sleeps. Nothing real is signalled and nothing waits.
#include "platform/emulated/sim_internal.h"
#include "platform/platform.h"

#include "base/holders.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

void sim_log(const std::string &root, const char *fmt, ...)
{
    int saved = errno;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    if (size_t(n) > sizeof line - 2)
        n = int(sizeof line - 2);
    line[n++] = '\n';
    unique_fd fd(::open((root + "/events.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() >= 0 && ::write(fd.get(), line, size_t(n)) < 0) {
        // a tree without a folder has nowhere to log: the call itself goes on
    }
    errno = saved;
}

// A SIGKILL ends the process: its folder leaves the tree's /proc.
int plat_kill(int pid, int sig)
{
    std::string root = sim_current_root();
    sim_log(root, "kill %d %d", pid, sig);
    if (pid <= 0)
        return 0;
    std::string dir = root + "/proc/" + std::to_string(pid);
    struct stat st;
    if (::stat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
        return sim_fail(ESRCH);
    if (sig == SIGKILL) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}

void plat_sync() { sim_log(sim_current_root(), "sync"); }
void plat_sleep(unsigned seconds) { sim_log(sim_current_root(), "sleep %u", seconds); }
void plat_usleep(unsigned usec) { sim_log(sim_current_root(), "usleep %u", usec); }

bool plat_exists(const char *path)
{
    std::string where;
    switch (sim_map_path(path, &where)) {
    case SIM_PLACE_DEVICE: {
        sim_part p;
        return sim_find_part(sim_current_root(), where, &p) == 0;
    }
    case SIM_PLACE_PROC:
        path = where.c_str();
        break;
    case SIM_PLACE_HOST:
        break;
    }
    struct stat st;
    return ::stat(path, &st) == 0;
}

int plat_list_dir(const char *path, void (*each)(const char *name, void *ctx), void *ctx)
{
    std::string where;
    sim_place place = sim_map_path(path, &where);
    if (place == SIM_PLACE_DEVICE)
        return sim_fail(ENOTDIR);
    DIR *dir = ::opendir(place == SIM_PLACE_PROC ? where.c_str() : path);
    if (!dir)
        return -1;
    while (struct dirent *e = ::readdir(dir))
        each(e->d_name, ctx);
    ::closedir(dir);
    return 0;
}
