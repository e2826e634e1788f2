// Process names from /proc/<pid>/cmdline, and the keep list test.
#include "system/device_control.h"

#include <cstdio>
#include <cstring>

namespace {

// Past the shell of a script ("/bin/sh /etc/init.d/rcS" is rcS), past the
// directories, and past "busybox" to its applet.
int name_start(const char *args, int got)
{
    int first_len = int(strlen(args)) + 1;
    if (got <= first_len)
        return 0; // a single argument keeps its full text
    int at = 0;
    if (strcmp(args, "/bin/sh") == 0 || strcmp(args, "/bin/ash") == 0)
        at = first_len;
    if (const char *slash = strrchr(args + at, '/'))
        at = int(slash - args) + 1;
    if (strstr(args + at, "busybox") && at + 7 < got)
        at += 8;
    return at;
}

bool matches(const char *entry, const char *name)
{
    if (strcmp(entry, "sh") == 0 || strcmp(entry, "-sh") == 0)
        return strcmp(entry, name) == 0;
    return strstr(name, entry) != nullptr;
}

} // namespace

int proc_name(const char *pid_dir, char name[PROC_NAME_MAX + 1])
{
    char path[300];
    char args[PROC_NAME_MAX + 1];
    snprintf(path, sizeof path, "/proc/%s/cmdline", pid_dir);
    int got = proc_read(path, args, PROC_NAME_MAX);
    if (got <= 2)
        return -14;
    args[got] = '\0'; // a command line filling all 256 bytes is cut there
    int at = name_start(args, got);
    snprintf(name, PROC_NAME_MAX + 1, "%s", at < got ? args + at : "");
    return 0;
}

int proc_is_kept(const char *pid_dir, const char *const *list, int count)
{
    char name[PROC_NAME_MAX + 1];
    if (proc_name(pid_dir, name) < 0)
        return 1;
    for (int i = 0; i < count; i++)
        if (matches(list[i], name))
            return 1;
    return 0;
}
