// On 32-bit ARM the requests the device backend passes to the kernel must
// carry the numbers that ARM Linux decodes; a header or ABI mix-up (64-bit
// sizes, another architecture's encoding) then fails the build instead of
// an install on the device.
#include <cstddef> // size_t, which BLKGETSIZE64 is encoded with
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#if defined(__arm__)
static_assert(MEMGETINFO == 0x80204d01u, "MEMGETINFO of 32-bit ARM Linux");
static_assert(BLKROSET == 0x125du, "BLKROSET of 32-bit ARM Linux");
static_assert(BLKROGET == 0x125eu, "BLKROGET of 32-bit ARM Linux");
static_assert(BLKGETSIZE == 0x1260u, "BLKGETSIZE of 32-bit ARM Linux");
static_assert(BLKSSZGET == 0x1268u, "BLKSSZGET of 32-bit ARM Linux");
static_assert(BLKGETSIZE64 == 0x80041272u, "BLKGETSIZE64 of 32-bit ARM Linux");
static_assert(sizeof(mtd_info_user) == 32, "mtd_info_user of 32-bit ARM Linux");
#endif
