// BRANTLE_SIM_SIGNAL_AT: a signal raised at the N-th flash-changing
// operation ("N" or "N:SIG"), or at the N-th opening of a partition
// ("open:N" or "open:N:SIG"), of this process; SIGTERM unless SIG gives
// another number. It is raised as the operation begins, and the operation
// then completes, as when a signal arrives while the kernel works on it.
#include "platform/emulated/sim_internal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {

uint64_t seen[2]; // flash operations, partition openings; under seen_lock
std::mutex seen_lock;
[[maybe_unused]] const int child_counts_afresh =
    pthread_atfork(nullptr, nullptr, [] { seen[0] = seen[1] = 0; });

struct signal_request {
    int kind = -1; // SIM_SIGNAL_*, -1 for none
    uint64_t at = 0;
    int sig = SIGTERM;
};

signal_request requested()
{
    signal_request r;
    const char *text = getenv("BRANTLE_SIM_SIGNAL_AT");
    if (!text || !*text)
        return r;
    int kind = SIM_SIGNAL_FLASH_OP;
    if (strncmp(text, "open:", 5) == 0) {
        kind = SIM_SIGNAL_OPEN;
        text += 5;
    }
    char *end = nullptr;
    r.at = strtoull(text, &end, 10);
    if (*end == ':')
        r.sig = int(strtol(end + 1, &end, 10));
    if (*end || r.at == 0)
        return r; // unusable: no signal
    r.kind = kind;
    return r;
}

} // namespace

void sim_signal_event(int kind)
{
    uint64_t n;
    {
        std::lock_guard<std::mutex> hold(seen_lock);
        n = ++seen[kind];
    }
    signal_request r = requested();
    if (r.kind == kind && r.at == n)
        raise(r.sig);
}
