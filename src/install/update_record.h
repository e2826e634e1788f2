#pragma once
// The update's record in the boot environment: fwup_install while the
// walk runs, fwup_bk after it, and the reset at the end.
#include <cstdint>

#include "env/env.h"

// The environment read before an install starts its record: to see what it
// asks for, and then as the record's first look at it (one read for the
// whole install).
struct env_requests {
    bool tried;  // the partition was read (or its open failed)
    int probed;  // env_probe's result
    bool erased; // with -EBADMSG: the partition holds only 0xff bytes
    boot_env env;
};

struct update_record {
    bool dry_run;    // -m or -z: the environment is read, never written
    bool left_alone; // it failed its CRC: nothing is saved over it
    bool absent;     // there is no environment partition: nothing to read or write
    bool held;       // env is the environment as the flash holds it: read
                     // once, kept in step with every save
    boot_env env;
};

struct env_update_row {
    const char *name;
    const char *value; // nullptr deletes the variable
};

// The final reset, in the order it is applied and saved.
constexpr int FWUP_RESET_COUNT = 6;
extern const env_update_row fwup_reset_table[FWUP_RESET_COUNT];

// Looks at the environment once (or takes what the preflight read, when it
// read it). A missing partition and one that fails its CRC are each said in
// one line here, and the record then leaves them alone without a further
// word.
void start_record(update_record *rec, const env_requests *read_before = nullptr);

// Saves the updates in one go, unless the run is a dry one or the stored
// environment failed its CRC. Its result is not looked at: a boot
// environment that cannot be written never stops an installation.
void record_updates(update_record *rec, const env_update_row *rows, int count);
void record_update(update_record *rec, const char *name, const char *value);

// True when the variable reads exactly "1" (one that cannot be read is not).
bool record_asks(const update_record *rec, const char *name);
// Reads the environment to see what it asks for: nothing is said about one
// that is missing or fails its CRC, and such an environment asks for nothing.
void read_env_requests(env_requests *asked);
// As record_asks, on the environment read_env_requests read.
bool env_requests_has(const env_requests *asked, const char *name);
