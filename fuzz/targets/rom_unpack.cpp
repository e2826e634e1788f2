// rom_unpack on a scratch copy of an arbitrary image: a failure leaves the
// file as it was; an image it changed is plain afterwards, with a header that
// checks, and a second unpack leaves it alone.
#include <fcntl.h>

#include "codec/unpacker.h"
#include "fuzz/support/scratch.h"
#include "image/image_file.h"

namespace {

void check_unpacked(const std::string &image)
{
    int fd = -1;
    int64_t size = 0;
    if (open_image(image.c_str(), &fd, &size, O_RDONLY) != HDR_ROM)
        fuzz_fail("an unpacked image has no valid ROM header");
    close_image_fd(fd);
    std::string bytes = get_file(image);
    const auto *rom = reinterpret_cast<const rom_header *>(bytes.data());
    if (rom->format.get() != 2)
        fuzz_fail("an unpacked image has format 0x%08x", rom->format.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string image = scratch_path("image.rom");
    put_file(image, data, size);
    int rc = rom_unpack(image.c_str());
    if (rc != 0 && rc != -14)
        fuzz_fail("rom_unpack returned %d", rc);
    bool changed = !file_holds(image, data, size);
    if (rc < 0 && changed)
        fuzz_fail("a failed unpack changed the image");
    if (rc < 0 || !changed)
        return 0;
    check_unpacked(image);
    std::string once = get_file(image);
    if (rom_unpack(image.c_str()) != 0 || get_file(image) != once)
        fuzz_fail("unpacking an unpacked image changed it");
    return 0;
}
