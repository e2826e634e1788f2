// Phase marks for benchmarks, asked for by BRANTLE_SIM_PHASES.
#include "platform/phase_marks.h"
#include "platform/platform.h"

#include <cstdlib>

void plat_phase_mark(const char *name, bool begin)
{
    static const bool wanted = [] {
        const char *v = getenv("BRANTLE_SIM_PHASES");
        return v && *v;
    }();
    if (wanted)
        record_phase_mark(name, begin);
}
