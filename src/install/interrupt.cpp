#include "install/interrupt.h"

#include <csignal>
#include <cstring>

#include "base/say.h"

namespace {

volatile sig_atomic_t caught = 0;

void note_signal(int sig) { caught = sig; }

const char *signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

} // namespace

void interrupt_catch()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int interrupt_caught() { return caught; }

int interrupt_status() { return 128 + caught; }

void say_interrupted_check()
{
    say("install interrupted by %s during the check,nothing was changed\n", signal_name(caught));
}

void say_interrupted_block(int n, const blk_header *head, const char *target, bool touched)
{
    int len = field_len(head->name, sizeof head->name);
    if (touched)
        say("install interrupted by %s,blk %d (%.*s) left unfinished on %s\n", signal_name(caught), n,
            len, head->name, target);
    else
        say("install interrupted by %s before blk %d (%.*s),its partition unchanged\n",
            signal_name(caught), n, len, head->name);
}

void say_interrupted_after()
{
    say("install interrupted by %s after the update was complete,no reboot\n", signal_name(caught));
}
