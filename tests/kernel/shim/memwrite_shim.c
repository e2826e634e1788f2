/* Preloaded into brantle inside the kernel machine: counts the MEMWRITE and
 * MEMWRITEOOB requests it makes, and with MEMWRITE_SHIM=refuse answers
 * MEMWRITE as a kernel without that request does (ENOTTY), so that the
 * two-step fallback runs on the same driver. It counts the MEMGETOOBSEL
 * requests refused (by the kernel, or by the shim with OOBSEL_SHIM=refuse,
 * as the kernel refuses them for more than 32 ECC bytes) and the
 * ECCGETLAYOUT requests. The counts go to standard error at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <mtd/mtd-user.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

static unsigned long memwrite, refused, memwriteoob, oobsel_refused, ecclayout;

static int refused_by(const char *variable)
{
    const char *mode = getenv(variable);
    return mode && strcmp(mode, "refuse") == 0;
}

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
        if (refused_by("MEMWRITE_SHIM")) {
            refused++;
            errno = ENOTTY;
            return -1;
        }
        memwrite++;
    } else if (request == MEMWRITEOOB) {
        memwriteoob++;
    } else if (request == MEMGETOOBSEL) {
        if (refused_by("OOBSEL_SHIM")) {
            errno = EINVAL;
            oobsel_refused++;
            return -1;
        }
        int r = real(fd, request, arg);
        oobsel_refused += r < 0;
        return r;
    } else if (request == ECCGETLAYOUT) {
        ecclayout++;
    }
    return real(fd, request, arg);
}

__attribute__((destructor)) static void report(void)
{
    fprintf(stderr, "memwrite-shim: MEMWRITE %lu, refused %lu, MEMWRITEOOB %lu; MEMGETOOBSEL refused %lu, ECCGETLAYOUT %lu\n",
            memwrite, refused, memwriteoob, oobsel_refused, ecclayout);
}
