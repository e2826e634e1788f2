#pragma once
// The boot loader's environment variables on "/dev/mtd3": entries
// "name=value\0" packed from offset 4 of the 4096-byte image, closed by an
// empty entry. Every operation loads the image afresh and keeps nothing,
// but env_set_held, which works on an image its caller keeps.
#include "flash/flash.h"

#include <cstddef>
#include <cstdint>

constexpr char ENV_PARTITION[] = "/dev/mtd3";

struct boot_env {
    alignas(4) uint8_t bytes[BOOT_ENV_SIZE]; // CRC word, then the data area
};

// The value of name into buf (at most size - 1 bytes and a NUL; the empty
// string when absent): 0; -14 when the partition cannot be opened or read.
// An image whose CRC fails reads as an empty environment.
int env_get(const char *name, char *buf, int size);
// Sets name to value and saves; value nullptr deletes it. Results:
//   0        saved, or nothing to save: the variable already held that value
//            (or was absent and is deleted), so the flash is not touched
//   -22      the partition cannot be opened
//   -14      the image cannot be read, the entry does not fit, or the save fails
//   -EBADMSG the image failed its CRC (an erased or damaged partition): it is
//            left as it is, since a loader takes a valid image without its own
//            variables over its built-in defaults; nothing is saved
int env_set(const char *name, const char *value);
// Applies the pairs in order (values nullptr, or a nullptr value, deletes)
// and saves once; when any pair does not fit, nothing is saved. Results as
// env_set; 0 without a save when no named variable ends with a value other
// than it had.
int env_set_many(const char *const *names, const char *const *values, int count);

// As env_set_many, on held: the image as the flash holds it, read once by
// the caller (env_probe) and kept in step here, so that no step reads the
// partition again. The partition is opened only to save; after a save held
// is what was written. After a failed save (-14) what the flash holds is
// not known: held is then no longer to be used. No -EBADMSG: held is a
// valid image.
int env_set_held(boot_env *held, const char *const *names, const char *const *values, int count);

// The environment as it stands, for a caller that reports its state in its
// own words: 0 when it holds; -ENOENT when the partition does not exist and
// -EBADMSG when the image fails its CRC (its data area then reads empty),
// both without a line; -14 when it cannot be opened otherwise (no line) or
// read (the flash layer's line printed).
// With -EBADMSG, *erased tells a partition that holds only 0xff bytes, as a
// new board's does, from a damaged image.
int env_probe(boot_env *env, bool *erased);

// True when the entry starts with name followed at once by '='; an empty
// name matches nothing. The entry is NUL-terminated.
bool env_name_matches(const char *entry, const char *name);
// Offset in the image of the first entry for name, or -1 for none.
int env_lookup(const boot_env *env, const char *name);
// Removes name's entry and, unless value is nullptr, appends name=value:
// 0, or -14 when the new entry does not fit (the old one is gone already).
int env_update(boot_env *env, const char *name, const char *value);
