/* Preloaded into brantle inside the kernel machine: counts the MEMWRITE and
 * MEMWRITEOOB requests it makes, and with MEMWRITE_SHIM=refuse answers
 * MEMWRITE as a kernel without that request does (ENOTTY), so that the
 * two-step fallback runs on the same driver. The counts go to standard
 * error at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <mtd/mtd-user.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

static unsigned long memwrite, refused, memwriteoob;

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...);
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (request == MEMWRITE) {
        const char *mode = getenv("MEMWRITE_SHIM");
        if (mode && strcmp(mode, "refuse") == 0) {
            refused++;
            errno = ENOTTY;
            return -1;
        }
        memwrite++;
    } else if (request == MEMWRITEOOB) {
        memwriteoob++;
    }
    return real(fd, request, arg);
}

__attribute__((destructor)) static void report(void)
{
    fprintf(stderr, "memwrite-shim: MEMWRITE %lu, refused %lu, MEMWRITEOOB %lu\n", memwrite,
            refused, memwriteoob);
}
