// The process-name reader of the kill passes on arbitrary cmdline contents
// of an emulated /proc: the name it gives is a NUL-ended text within its
// buffer, and the keep list test gives 0 or 1.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/scratch.h"
#include "platform/emulated/sim.h"
#include "system/device_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool made = sim_create(scratch_path("device"), "") == 0 && sim_add_process(123, {}) == 0;
    if (!made)
        fuzz_fail("cannot make the emulated device");
    put_file(sim_root() + "/proc/123/cmdline", data, size);
    std::vector<char> buffer(PROC_NAME_MAX + 1, 'x'); // exact size: an overrun is a finding
    char *name = buffer.data();
    int rc = proc_name("123", name);
    if (rc != 0 && rc != -14)
        fuzz_fail("proc_name returned %d", rc);
    if (rc == 0 && !memchr(name, 0, PROC_NAME_MAX + 1))
        fuzz_fail("proc_name gave a name without its NUL");
    int kept = proc_is_kept("123", keep_list, KEEP_LIST_COUNT);
    if (kept != 0 && kept != 1)
        fuzz_fail("proc_is_kept returned %d", kept);
    return 0;
}
