// Reading and changing the boot loader's variables on their partition.
#include "env/env.h"

#include "base/say.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// 0, ENV_LOAD_BAD_CRC, or -14.
int load(int fd, boot_env *env)
{
    int loaded = env_flash_load(fd, env->bytes);
    if (loaded < 0) {
        say("failed to init env,%d,%m\n", fd);
        return -14;
    }
    // ENV_LOAD_BAD_CRC passes through as a non-negative result; the data area has been zeroed by
    // then, so lookups find nothing.
    return loaded;
}

// Opens the partition and loads its image into env: 0, ENV_LOAD_BAD_CRC,
// -22 when it cannot be opened (the line printed), -14 when it cannot be read.
int open_and_load(int flags, plat_fd *part, boot_env *env)
{
    plat_phase phase("env_read");
    part->reset(plat_open(ENV_PARTITION, flags | O_SYNC));
    if (part->get() < 0) {
        say("failed to open mtd,%m,%s\n", ENV_PARTITION);
        return -22;
    }
    return load(part->get(), env);
}

int save(int fd, boot_env *env)
{
    plat_phase phase("env_save");
    if (env_flash_save(fd, env->bytes) < 0) {
        say("failed to save env,%d,%m\n", fd);
        return -14;
    }
    return 0;
}

// Whether name holds the same value in both images, or is absent from both.
bool same_value(const boot_env *a, const boot_env *b, const char *name)
{
    int in_a = env_lookup(a, name), in_b = env_lookup(b, name);
    if (in_a < 0 || in_b < 0)
        return in_a < 0 && in_b < 0;
    // Compares from the name onwards, which is the same in both, so only the values can differ.
    // env_lookup returns only entries with a NUL inside the image, so strcmp stops there.
    return strcmp(reinterpret_cast<const char *>(a->bytes + in_a),
                  reinterpret_cast<const char *>(b->bytes + in_b)) == 0;
}

// Looks at the end state, not at each step: with a=1 stored, setting a=2 and then a=1 counts as no
// change, even though the entry has moved to the end of the list.
bool values_changed(const boot_env *before, const boot_env *after, const char *const *names,
                    int count)
{
    for (int i = 0; i < count; i++)
        if (!same_value(before, after, names[i]))
            return true;
    return false;
}

void copy_value(const boot_env *env, int pos, char *buf, int size)
{
    if (size <= 0)
        return;
    buf[0] = 0;
    if (pos < 0)
        return;
    const char *entry = reinterpret_cast<const char *>(env->bytes + pos);
    // env_lookup matched the name together with its '=', so strchr finds one.
    const char *value = strchr(entry, '=') + 1;
    // Room is kept for the NUL: a size of 4 cuts "12345" to "123".
    size_t length = strnlen(value, size_t(size - 1));
    memcpy(buf, value, length);
    buf[length] = 0;
}

// The pairs applied to a copy of before: 0, or -14 when one does not fit
// (the line printed; nothing is to be saved).
int apply_updates(const boot_env *before, boot_env *env, const char *const *names,
                  const char *const *values, int count)
{
    *env = *before;
    for (int i = 0; i < count; i++) {
        if (env_update(env, names[i], values ? values[i] : nullptr) < 0) {
            say("failed to set env,%m\n");
            return -14;
        }
    }
    return 0;
}

} // namespace

int env_get(const char *name, char *buf, int size)
{
    boot_env env;
    {
        plat_fd part;
        if (open_and_load(O_RDONLY, &part, &env) < 0)
            return -14;
    }
    copy_value(&env, env_lookup(&env, name), buf, size);
    return 0;
}

int env_set(const char *name, const char *value)
{
    // The two parameters serve as arrays of one, so a null value arrives as values[0] and deletes.
    return env_set_many(&name, &value, 1);
}

int env_set_many(const char *const *names, const char *const *values, int count)
{
    plat_fd part;
    boot_env before, env;
    int loaded = open_and_load(O_RDWR, &part, &before);
    if (loaded < 0)
        return loaded == -22 ? -22 : -14;
    if (loaded == ENV_LOAD_BAD_CRC)
        return -EBADMSG;
    if (apply_updates(&before, &env, names, values, count) < 0)
        return -14;
    if (!values_changed(&before, &env, names, count))
        return 0; // an erase and a write that change nothing only add risk
    return save(part.get(), &env);
}

int env_set_held(boot_env *held, const char *const *names, const char *const *values, int count)
{
    boot_env env;
    if (apply_updates(held, &env, names, values, count) < 0)
        return -14;
    if (!values_changed(held, &env, names, count))
        return 0;
    plat_fd part(plat_open(ENV_PARTITION, O_RDWR | O_SYNC));
    if (part.get() < 0) {
        say("failed to open mtd,%m,%s\n", ENV_PARTITION);
        return -22;
    }
    if (save(part.get(), &env) < 0)
        return -14;
    *held = env; // as written, its CRC stamped
    return 0;
}
