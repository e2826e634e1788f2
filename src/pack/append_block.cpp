#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "codec/write_full.h"
#include "image/image_file.h"
#include "pack/pack.h"

namespace {

// Appends the built block at the end of the image; a write cut short is
// taken back, so that a failed append leaves the image as it was.
int write_block(int fd, int64_t size, const char *rom_path, const uint8_t *block, uint32_t total)
{
    if (::lseek(fd, 0, SEEK_END) < 0) {
        say("failed to lseek rom,%m,%s\n", rom_path);
        return -14;
    }
    if (write_full(fd, block, total) != total) {
        say("failed to write rom,%m,%s\n", rom_path);
        if (::ftruncate(fd, size) != 0)
            say("failed to truncate rom,%m,%s\n", rom_path);
        return -14;
    }
    return 0;
}

} // namespace

int append_block(const char *rom_path, const char *src_path, uint32_t offset, block_desc *desc)
{
    unique_fd image;
    int64_t size = 0;
    if (open_plain_rom(rom_path, O_RDWR | O_APPEND, &image, &size) != 0)
        return -14;
    uint8_t *block = nullptr;
    uint32_t total = 0;
    if (build_block(src_path, offset, desc, &block, &total) != 0)
        return -14;
    int written = write_block(image.get(), size, rom_path, block, total);
    free_block(block);
    if (written != 0)
        return -14;
    if (update_rom_header(rom_path) != 0) {
        // The header cannot count the new block: take it back.
        if (::ftruncate(image.get(), size) != 0)
            say("failed to truncate rom,%m,%s\n", rom_path);
        return -14;
    }
    return 0;
}
