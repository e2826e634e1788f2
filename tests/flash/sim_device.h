#pragma once
// An emulated device for the flash and environment tests, and the small
// tools they share: captured output, open partitions, byte patterns.
#include "base/holders.h"
#include "flash/flash.h"
#include "platform/emulated/sim.h"
#include "platform/platform.h"
#include "support/run.h"

#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

// A fresh device tree from layout text, in use for the object's lifetime.
struct sim_device {
    temp_dir dir;
    explicit sim_device(const std::string &layout)
    {
        EXPECT_EQ(sim_create(dir.path, layout), 0) << layout;
    }
    ~sim_device() { sim_use_root(""); }
    sim_device(const sim_device &) = delete;
    sim_device &operator=(const sim_device &) = delete;
    std::string backing(const std::string &part) const { return dir.path + "/dev/" + part; }
};

// A partition opened through the platform, as the tool opens it.
inline int open_part(const std::string &name, int flags = O_RDWR)
{
    return plat_open(("/dev/" + name).c_str(), flags);
}

// What f printed on standard output.
template <class F> std::string output_of(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// n bytes that differ from their neighbours and from 0xff, seeded.
inline std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + seed * 13 + i / 251) % 251);
    return s;
}

inline const uint8_t *bytes_of(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

inline std::string erased(size_t n) { return std::string(n, '\xff'); }

// A valid empty environment image saved on mtd3 through the flash layer,
// which places it past bad blocks where a NAND load looks for it.
inline void save_empty_env()
{
    alignas(4) uint8_t image[BOOT_ENV_SIZE] = {};
    plat_fd part(open_part("mtd3"));
    output_of([&] { EXPECT_EQ(env_flash_save(part.get(), image), 0); });
}
