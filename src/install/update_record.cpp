#include "install/update_record.h"

#include <cerrno>
#include <cstring>

#include "base/options.h"
#include "base/say.h"
#include "env/env.h"

const env_update_row fwup_reset_table[FWUP_RESET_COUNT] = {
    {"fwup_bk_kernel", "0"}, {"fwup_bk_rfs", "0"}, {"fwup_bk", "0"},
    {"fwup_mode", nullptr},  {"BOOTMODE", nullptr}, {"fwup_install", "0"},
};

void start_record(update_record *rec, const env_requests *read_before)
{
    *rec = {};
    rec->dry_run = g_options.simulate || g_options.discard;
    env_requests read;
    // a read that failed said so in the flash layer's lines: those belong
    // to this look as well
    if (!read_before || !read_before->tried || read_before->probed == -14) {
        read_env_requests(&read);
        read_before = &read;
    }
    rec->env = read_before->env;
    bool erased = read_before->erased;
    switch (read_before->probed) {
    case 0: rec->held = true; break;
    case -ENOENT:
        rec->absent = true;
        say("no boot environment,%s does not exist,the update is not recorded\n", ENV_PARTITION);
        break;
    case -EBADMSG:
        rec->left_alone = true;
        say("boot env failed its crc,%s,left as it was,the update is not recorded\n",
            erased ? "erased" : "damaged");
        break;
    default: break; // each step below says what fails
    }
}

void record_updates(update_record *rec, const env_update_row *rows, int count)
{
    if (rec->dry_run || rec->left_alone || rec->absent || count <= 0)
        return;
    const char *names[FWUP_RESET_COUNT];
    const char *values[FWUP_RESET_COUNT];
    if (count > FWUP_RESET_COUNT)
        count = FWUP_RESET_COUNT;
    for (int i = 0; i < count; i++) {
        names[i] = rows[i].name;
        values[i] = rows[i].value;
    }
    if (rec->held) {
        // a failed save leaves the flash unknown: the steps after it read it
        if (env_set_held(&rec->env, names, values, count) < 0)
            rec->held = false;
        return;
    }
    // A blank board or a damaged environment: saving only our variables
    // would leave the boot loader a valid environment without its own.
    if (env_set_many(names, values, count) == -EBADMSG) {
        rec->left_alone = true;
        say("boot env failed its crc,left as it was\n");
    }
}

void record_update(update_record *rec, const char *name, const char *value)
{
    env_update_row row = {name, value};
    record_updates(rec, &row, 1);
}

namespace {

bool env_holds_one(const boot_env *env, const char *name)
{
    int at = env_lookup(env, name);
    if (at < 0)
        return false;
    const char *entry = reinterpret_cast<const char *>(env->bytes + at);
    return strcmp(entry + strlen(name) + 1, "1") == 0; // the value, past '='
}

} // namespace

bool record_asks(const update_record *rec, const char *name)
{
    if (rec->absent || rec->left_alone)
        return false;
    if (rec->held)
        return env_holds_one(&rec->env, name);
    char value[32] = "";
    return env_get(name, value, sizeof value) == 0 && strcmp(value, "1") == 0;
}

void read_env_requests(env_requests *asked)
{
    asked->tried = true;
    asked->erased = false;
    asked->probed = env_probe(&asked->env, &asked->erased);
}

bool env_requests_has(const env_requests *asked, const char *name)
{
    return asked->tried && asked->probed == 0 && env_holds_one(&asked->env, name);
}
