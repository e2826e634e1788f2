// Lock files of "/run" live in the tree's run/ folder, so that the runs on
// one emulated device exclude each other and runs on different trees do not.
#include "platform/emulated/sim_internal.h"
#include "platform/lock_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

int plat_lock_file(const char *path)
{
    static const char RUN[] = "/run/";
    if (strncmp(path, RUN, sizeof RUN - 1) != 0 || strstr(path, "/../"))
        return sim_fail(EINVAL);
    std::string root = sim_current_root();
    struct stat st;
    if (::stat(root.c_str(), &st) < 0) { // a lock must not make a device folder where none is
        sim_report_no_layout(root, -ENOENT);
        return sim_fail(ENOENT);
    }
    std::string where = root + path;
    if (int err = sim_make_dirs(where.substr(0, where.rfind('/'))))
        return sim_fail(-err);
    return lock_host_file(where.c_str());
}
