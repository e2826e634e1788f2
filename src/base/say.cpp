#include "base/say.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

thread_local std::string *captured = nullptr;
thread_local void (*pending_first)(void *) = nullptr;
thread_local void *pending_ctx = nullptr;
void (*print_hook)() = nullptr;

int capture(const char *fmt, va_list ap)
{
    char line[1024];
    int n = vsnprintf(line, sizeof line, fmt, ap);
    // vsnprintf returns the untruncated length: a text of 1500 characters returns 1500 but appends
    // its first 1023.
    if (n > 0)
        captured->append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    return n;
}

} // namespace

int say(const char *fmt, ...)
{
    int saved = errno; // %m must show the error of the failed call, not of stdio
    if (void (*first)(void *) = pending_first) {
        pending_first = nullptr;
        first(pending_ctx);
        saved = errno; // as the lines printed first left it
    }
    if (print_hook && !captured)
        print_hook();
    va_list ap;
    va_start(ap, fmt);
    errno = saved;
    int n = captured ? capture(fmt, ap) : vprintf(fmt, ap);
    va_end(ap);
    if (!captured)
        fflush(stdout);
    errno = saved;
    return n;
}

void say_capture(std::string *lines) { captured = lines; }

void say_set_print_hook(void (*hook)()) { print_hook = hook; }

void say_before_next(void (*first)(void *ctx), void *ctx)
{
    pending_first = first;
    pending_ctx = ctx;
}
