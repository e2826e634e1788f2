#include "install/sim_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/options.h"
#include "base/say.h"
#include "image/output_file.h"

void sim_file_name(const target_kind *row, int n, const blk_header *head, char name[SIM_NAME_MAX])
{
    // The row's format gives the prefix, such as "fake-mtd3-" for partition 3, and the block name
    // goes on at its end. The loop below leaves room for the closing NUL.
    int at = snprintf(name, SIM_NAME_MAX, row->fake_name, n);
    int length = field_len(head->name, sizeof head->name);
    for (int i = 0; i < length && at < int(SIM_NAME_MAX) - 1; i++)
        name[at++] = head->name[i] == '/' ? '_' : head->name[i];
    name[at] = 0;
}

int open_sim_file(const char *name, int image_fd)
{
    if (g_options.verbose)
        say("open fake:%s\n", name);
    // Emptied only once it is known not to be the image being installed.
    unique_fd file(open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        say("failed to open fake mtd,%m,%s\n", name);
        return -14;
    }
    if (const char *why = unusable_output(file.get(), image_fd)) {
        say("failed to open fake mtd,%s,%s\n", why, name);
        return -14;
    }
    if (empty_output(file.get()) < 0) {
        say("failed to open fake mtd,%m,%s\n", name);
        return -14;
    }
    return file.release();
}
