// Lock files of "/run" live in the tree's run/ folder, so that the runs on
// one emulated device exclude each other and runs on different trees do not.
#include "platform/emulated/sim_internal.h"
#include "platform/lock_file.h"
#include "platform/platform.h"

#include <cstring>

int plat_lock_file(const char *path)
{
    static const char RUN[] = "/run/";
    if (strncmp(path, RUN, sizeof RUN - 1) != 0 || strstr(path, "/../"))
        return sim_fail(EINVAL);
    std::string where = sim_current_root() + path;
    if (int err = sim_make_dirs(where.substr(0, where.rfind('/'))))
        return sim_fail(-err);
    return lock_host_file(where.c_str());
}
