/*
 * Writes the progress of an install to the boot environment. start_record decides once whether the
 * run is dry, and record_updates, which record_update also goes through, then writes nothing. The
 * record also remembers a damaged environment, so that one failed CRC stops all later updates made
 * with it. record_asks reads the environment directly and needs no record.
 */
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

update_record start_record()
{
    return {g_options.simulate || g_options.discard, false};
}

void record_updates(update_record *rec, const env_update_row *rows, int count)
{
    if (rec->dry_run || rec->left_alone || count <= 0)
        return;
    const char *names[FWUP_RESET_COUNT];
    const char *values[FWUP_RESET_COUNT];
    // The two arrays hold FWUP_RESET_COUNT entries, so the count may not go beyond that.
    if (count > FWUP_RESET_COUNT)
        count = FWUP_RESET_COUNT;
    for (int i = 0; i < count; i++) {
        names[i] = rows[i].name;
        values[i] = rows[i].value;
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

// A variable that cannot be read counts as no, as does any value other than exactly "1".
bool record_asks(const char *name)
{
    char value[32] = "";
    return env_get(name, value, sizeof value) == 0 && strcmp(value, "1") == 0;
}
