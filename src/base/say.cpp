#include "base/say.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

int say(const char *fmt, ...)
{
    int saved = errno; // %m must show the error of the failed call, not of stdio
    va_list ap;
    va_start(ap, fmt);
    errno = saved;
    int n = vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
    errno = saved;
    return n;
}
