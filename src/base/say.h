#pragma once
// Every message of the tool is one printf-style text on standard output,
// flushed at once so that a crash or a reboot never swallows it.
int say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
