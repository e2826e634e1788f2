#include "install/sim_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/options.h"
#include "base/say.h"

void sim_file_name(const target_kind *row, int n, const blk_header *head, char name[SIM_NAME_MAX])
{
    int at = snprintf(name, SIM_NAME_MAX, row->fake_name, n);
    int length = field_len(head->name, sizeof head->name);
    for (int i = 0; i < length && at < int(SIM_NAME_MAX) - 1; i++)
        name[at++] = head->name[i] == '/' ? '_' : head->name[i];
    name[at] = 0;
}

static bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int open_sim_file(const char *name, int image_fd)
{
    if (g_options.verbose)
        say("open fake:%s\n", name);
    // Emptied only once it is known not to be the image being installed.
    unique_fd file(open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0777));
    if (file.get() < 0) {
        say("failed to open fake mtd,%m,%s\n", name);
        return -14;
    }
    if (same_file(file.get(), image_fd)) {
        say("failed to open fake mtd,it is the rom file itself,%s\n", name);
        return -14;
    }
    if (ftruncate(file.get(), 0) < 0) {
        say("failed to open fake mtd,%m,%s\n", name);
        return -14;
    }
    return file.release();
}
