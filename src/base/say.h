#pragma once
// Every message of the tool is one printf-style text on standard output,
// flushed at once so that a crash or a reboot never swallows it.
#include <string>

int say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// For a second thread whose lines must appear where they would have in a
// one-thread run: while a thread has a capture set, its say() appends the
// text there instead of printing, and the owner prints it in its turn.
void say_capture(std::string *lines);

// Called by this thread's next say() before it prints anything (and then
// forgotten): lets the owner of a second thread print that thread's lines
// first; the line then shows the errno that call leaves. nullptr forgets a
// pending call.
void say_before_next(void (*first)(void *ctx), void *ctx);

// Called before every message say() prints (not one it captures), until
// set to nullptr: a display that shares the terminal, as the progress bar
// does, ends its own line there first.
void say_set_print_hook(void (*hook)());
