// Running in the background, detached from the terminal's session.
#include "system/device_control.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int daemonize()
{
    umask(0);
    setsid();
    fflush(nullptr); // nothing buffered may come out twice
    pid_t pid = fork();
    if (pid < 0)
        return -14;
    if (pid > 0)
        _exit(0);
    setsid();
    return 0;
}
