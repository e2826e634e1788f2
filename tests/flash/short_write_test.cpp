// A write that takes fewer bytes than it was given is a failure of the
// writer, like an error. The simulation file is cut short by a file-size
// limit, the way a full file system would.
#include "flash/flash.h"
#include "flash/sim_device.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Lowers the file-size limit for the holder's lifetime; writes crossing it
// come back short instead of raising SIGXFSZ.
struct file_size_limit {
    rlimit old{};
    void (*old_handler)(int);
    explicit file_size_limit(rlim_t bytes)
    {
        old_handler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit low = {bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
    }
};

struct short_case {
    flash_writer writer;
    const char *layout;
    const char *part;
    int mode;
    int result;
};

} // namespace

TEST(Writers, ShortWriteIsAFailure)
{
    const short_case cases[] = {
        {nand_write, "mtd4 nand size=0x100000", "mtd4", WRITE_DATA_RAW, -1},
        {nor_write, "mtd3 nor size=0x40000 writesize=4096", "mtd3", WRITE_DATA_RAW, -5},
        {emmc_write, "mmcblk0p2 emmc size=0x100000 sector=4096", "block/mmcblk0p2",
         WRITE_DATA_BLOCK, -5},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        std::string sim_path = dev.dir.file("fake");
        unique_fd sim(::open(sim_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        plat_fd part(open_part(c.part));
        std::string data = pattern(8192);
        uint64_t offset = 0;
        int result = 0;
        std::string out = output_of([&] {
            file_size_limit limit(6000); // the second 4096-byte unit comes out short
            result = c.writer(part.get(), bytes_of(data), int(data.size()), &offset, c.mode, 0,
                              sim.get());
        });
        EXPECT_EQ(result, c.result) << c.layout;
        EXPECT_EQ(out, "failed to write,Input/output error\n") << c.layout;
        EXPECT_EQ(offset, 0u) << c.layout;
    }
}
