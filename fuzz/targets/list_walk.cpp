// The -i walk with payload checks over an arbitrary image file: it ends,
// fails only with -14, and never changes the file it lists.
#include "fuzz/support/scratch.h"
#include "walk/list_image.h"

namespace {

constexpr uint32_t ASK_PAYLOAD_CHECKS = 0x100; // -f crc: each block picks its checksum

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string image = scratch_path("image.rom");
    put_file(image, data, size);
    int rc = list_image(image.c_str(), nullptr, ASK_PAYLOAD_CHECKS, 0, 1);
    if (rc != 0 && rc != -14)
        fuzz_fail("list_image returned %d", rc);
    if (!file_holds(image, data, size))
        fuzz_fail("the listing changed its image");
    return 0;
}
