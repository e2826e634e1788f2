#pragma once
// An emulated device and an image for the install tests: brantle-sim runs
// against the tree as a process, and the tests read the partitions and the
// boot environment behind the flash rules afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emulated/sim.h"
#include "support/fixture.h"
#include "support/run.h"

// mtd3 holds the environment in every layout of these tests.
constexpr const char ENV_PART[] = "mtd3";
extern const char ENV_LAYOUT_LINE[];

struct device {
    temp_dir dir;
    std::string layout;
    explicit device(const std::string &layout_text);
    ~device();
    device(const device &) = delete;
    device &operator=(const device &) = delete;

    std::string root() const { return dir.file("dev"); }
    // brantle-sim in the device's folder, with BRANTLE_SIM_ROOT set.
    run_result brantle_sim(std::vector<std::string> args, std::vector<std::string> env = {}) const;
    // Writes the image as dir/image.rom and installs it with the arguments.
    run_result install(const std::string &image, std::vector<std::string> args = {}) const;

    // The partition's bytes from offset 0, behind the rules.
    std::string part(const std::string &name, uint64_t length) const;
    // The size of the partition's backing file.
    size_t part_size(const std::string &name) const;
    // Every byte of every partition and OOB area, to show that nothing changed.
    std::string snapshot() const;
};

// A valid environment image of entries "name=value" (CRC stamped), placed on mtd3.
std::string env_image(const std::vector<std::string> &entries);
void put_env(const std::vector<std::string> &entries);
// The entries of mtd3 in order, or {"<bad crc>"} when its CRC fails.
std::vector<std::string> env_entries();

// Equal bytes, or the first offset where they differ (no dump of either).
testing::AssertionResult same_bytes(const std::string &got, const std::string &want);

// Bytes that differ from their neighbours and from 0xff, seeded.
std::string pattern(size_t n, unsigned seed = 1);
std::string erased(size_t n);

// A block built by the packing library from the source bytes, with its
// cypher applied (cypher1 is an LZMA stream with the size in its header).
std::string packed_block(const std::string &source, uint32_t type, uint32_t id,
                         const std::string &name, uint32_t cypher = ROM_BLK_CT_NONE,
                         uint32_t check = 0);
