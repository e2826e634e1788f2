#pragma once
// One install at a time: two runs of -e would erase and write the same
// partitions in turn. The lock is held from before the image is touched
// until the process ends.
#include "platform/platform.h"

constexpr char INSTALL_LOCK_PATH[] = "/run/brantle.lock";

// Takes the install lock into *lock: 0; -16 when another install holds it,
// -14 when the lock file cannot be used. The reason is printed.
int take_install_lock(plat_fd *lock);
