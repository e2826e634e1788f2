/*
 * Maps the lock attempt to three results: held in *lock, busy on EWOULDBLOCK, or failed for
 * another reason.
 */
#include "install/install_lock.h"

#include <cerrno>

#include "base/say.h"

int take_install_lock(plat_fd *lock)
{
    int fd = plat_lock_file(INSTALL_LOCK_PATH);
    if (fd >= 0) {
        lock->reset(fd);
        return 0;
    }
    if (errno == EWOULDBLOCK) {
        say("failed to lock %s,another install is running\n", INSTALL_LOCK_PATH);
        return -EBUSY;
    }
    say("failed to lock install,%m,%s\n", INSTALL_LOCK_PATH);
    return -14;
}
