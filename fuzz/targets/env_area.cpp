// The environment data area of arbitrary 4096-byte images: env_lookup and
// env_update in memory, env_get from an emulated /dev/mtd3.
//
// Input: byte 0 chooses the name, byte 1 the value and the size of
// env_get's buffer, the rest is the image (cut or padded with zeros to
// 4096 bytes); its CRC word is made to match unless byte 1 has bit 7 set.
#include <cstring>
#include <string>

#include "env/env.h"
#include "flash/env_crc.h"
#include "fuzz/support/scratch.h"
#include "platform/emulated/sim.h"

namespace {

const char *const NAMES[] = {"fwup_install", "fwup_bk", "fwup_bk_kernel", "fwup_bk_rfs",
                             "fwup_mode",    "BOOTMODE", "a",             "bootargs"};
const std::string LONG_VALUE(4089, 'v'); // just fits an empty environment with name "a"
const char *const VALUES[] = {"1", "0", "", "a=b=c", "console=ttyS0,115200 root=/dev/mtdblock5",
                              LONG_VALUE.c_str(), nullptr, nullptr};

void load_image(boot_env *env, const uint8_t *data, size_t size, bool fix_crc)
{
    memset(env->bytes, 0, sizeof env->bytes);
    memcpy(env->bytes, data, size < sizeof env->bytes ? size : sizeof env->bytes);
    if (fix_crc)
        env_crc_stamp(env->bytes);
}

void check_entry(const boot_env *env, int pos, const char *name)
{
    if (pos == -1)
        return;
    if (pos < 4 || pos >= BOOT_ENV_SIZE)
        fuzz_fail("env_lookup found %s at %d", name, pos);
    const char *entry = reinterpret_cast<const char *>(env->bytes + pos);
    if (!memchr(entry, 0, size_t(BOOT_ENV_SIZE - pos)) || !env_name_matches(entry, name))
        fuzz_fail("env_lookup found %s at %d, where no such entry is", name, pos);
}

// Deleting until no entry is left, then setting, leaves one entry that reads
// back as set.
void check_update(boot_env *env, const char *name, const char *value)
{
    for (int i = 0; env_lookup(env, name) >= 0; i++) {
        if (i > BOOT_ENV_SIZE / 2 || env_update(env, name, nullptr) != 0)
            fuzz_fail("deleting %s does not end", name);
    }
    int rc = env_update(env, name, value);
    if (rc != 0 && (rc != -14 || !value))
        fuzz_fail("env_update of %s returned %d", name, rc);
    int pos = env_lookup(env, name);
    check_entry(env, pos, name);
    if (rc == 0 && value) {
        std::string want = std::string(name) + "=" + value;
        if (pos < 0 || want != reinterpret_cast<const char *>(env->bytes + pos))
            fuzz_fail("%s does not read back after it was set", name);
    }
}

// env_get over the emulated partition agrees with env_lookup in memory.
void check_get(const boot_env *env, const char *name, int size)
{
    static const bool made = sim_create(scratch_path("device"), "mtd3 nor size=0x10000 erasesize=0x1000 writesize=1\n") == 0;
    if (!made)
        fuzz_fail("cannot make the emulated device");
    if (sim_poke("mtd3", 0, std::string(reinterpret_cast<const char *>(env->bytes), BOOT_ENV_SIZE)) != 0)
        fuzz_fail("cannot place the image on mtd3");
    char buf[300];
    memset(buf, 'x', sizeof buf);
    if (env_get(name, buf, size) != 0)
        fuzz_fail("env_get of %s failed", name);
    if (size <= 0)
        return;
    std::string want;
    bool crc_good = env_crc_stored(env->bytes) == env_crc_computed(env->bytes);
    int pos = crc_good ? env_lookup(env, name) : -1;
    if (pos >= 0)
        want = strchr(reinterpret_cast<const char *>(env->bytes + pos), '=') + 1;
    if (want.size() > size_t(size - 1))
        want.resize(size_t(size - 1));
    if (strnlen(buf, size_t(size)) != want.size() || want != buf)
        fuzz_fail("env_get of %s into %d bytes gives other bytes than the image holds", name, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *name = NAMES[data[0] % 8];
    const char *value = VALUES[data[1] % 8];
    int get_size = (data[1] >> 3) % 16 * 20 - 20; // -20 .. 280
    boot_env env;
    load_image(&env, data + 2, size - 2, !(data[1] & 0x80));
    check_entry(&env, env_lookup(&env, name), name);
    check_get(&env, name, get_size);
    uint8_t crc_word[4];
    memcpy(crc_word, env.bytes, 4);
    check_update(&env, name, value);
    if (memcmp(crc_word, env.bytes, 4) != 0)
        fuzz_fail("env_update changed the CRC word");
    return 0;
}
