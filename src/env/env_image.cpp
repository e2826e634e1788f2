// The entry list of a loaded environment image.
#include "env/env.h"

#include "base/say.h"

#include <cstring>

namespace {

constexpr int DATA_START = 4;

// Length of the entry at pos with its NUL; 0 when no NUL ends it inside the image.
int entry_length(const boot_env *env, int pos)
{
    const void *nul = memchr(env->bytes + pos, 0, size_t(BOOT_ENV_SIZE - pos));
    return nul ? int(static_cast<const uint8_t *>(nul) - (env->bytes + pos)) + 1 : 0;
}

// Offset of the list's closing NUL, where the next entry would begin (the
// image's size when the list fills it). A last entry without its NUL is no
// part of the list.
int list_end(const boot_env *env)
{
    int pos = DATA_START;
    while (pos < BOOT_ENV_SIZE && env->bytes[pos]) {
        int length = entry_length(env, pos);
        if (length == 0)
            break;
        pos += length;
    }
    return pos;
}

void remove_entry(boot_env *env, int pos)
{
    int length = entry_length(env, pos);
    int end = list_end(env);
    memmove(env->bytes + pos, env->bytes + pos + length, size_t(end - pos - length));
    env->bytes[end - length] = 0;
}

} // namespace

bool env_name_matches(const char *entry, const char *name)
{
    size_t length = strlen(name);
    return length > 0 && strncmp(entry, name, length) == 0 && entry[length] == '=';
}

int env_lookup(const boot_env *env, const char *name)
{
    int pos = DATA_START;
    while (pos < BOOT_ENV_SIZE && env->bytes[pos]) {
        int length = entry_length(env, pos);
        if (length == 0)
            return -1;
        if (env_name_matches(reinterpret_cast<const char *>(env->bytes + pos), name))
            return pos;
        pos += length;
    }
    return -1;
}

int env_update(boot_env *env, const char *name, const char *value)
{
    int pos = env_lookup(env, name);
    if (pos >= 0)
        remove_entry(env, pos);
    if (!value)
        return 0;
    int end = list_end(env);
    size_t name_length = strlen(name), value_length = strlen(value);
    if (size_t(BOOT_ENV_SIZE - end) < name_length + value_length + 3) {
        say("env overflow, \"%s\" deleted\n", name);
        return -14;
    }
    char *entry = reinterpret_cast<char *>(env->bytes + end);
    memcpy(entry, name, name_length);
    entry[name_length] = '=';
    memcpy(entry + name_length + 1, value, value_length);
    entry[name_length + 1 + value_length] = 0;
    entry[name_length + 2 + value_length] = 0; // the list's new closing NUL
    return 0;
}
