// One look at the environment before an update that records itself there.
#include "env/env.h"

#include "flash/env_crc.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

bool all_erased(const uint8_t *image)
{
    for (int i = 0; i < BOOT_ENV_SIZE; i++)
        if (image[i] != 0xff)
            return false;
    return true;
}

} // namespace

int env_probe(boot_env *env, bool *erased)
{
    plat_phase phase("env_read");
    *erased = false;
    plat_fd part(plat_open(ENV_PARTITION, O_RDONLY | O_SYNC));
    if (part.get() < 0)
        return errno == ENOENT ? -ENOENT : -14;
    if (env_flash_read(part.get(), env->bytes) < 0)
        return -14;
    if (env_crc_stored(env->bytes) == env_crc_computed(env->bytes))
        return 0;
    *erased = all_erased(env->bytes);
    memset(env->bytes + 4, 0, BOOT_ENV_SIZE - 4);
    return -EBADMSG;
}
