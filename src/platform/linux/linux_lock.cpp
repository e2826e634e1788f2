// The device's run-time folder holds the lock file as named.
#include "platform/lock_file.h"
#include "platform/platform.h"

int plat_lock_file(const char *path) { return lock_host_file(path); }
