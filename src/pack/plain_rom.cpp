/*
 * Opens an image for changing and accepts it in two steps: open_image must report a ROM, then the
 * format field read from its header must not exceed version 2.
 */
#include <cerrno>
#include <unistd.h>

#include "base/say.h"
#include "image/image_file.h"
#include "image/rom_image.h"
#include "pack/pack.h"

int open_plain_rom(const char *path, int flags, unique_fd *fd, int64_t *size)
{
    int raw = -1;
    int code = open_image(path, &raw, size, flags);
    // The caller's holder takes the descriptor before any check, so no refusal below loses track
    // of it.
    fd->reset(raw);
    if (code == HDR_BAD || code == HDR_NO_FILE)
        return -14; // open_image has said why
    if (code == HDR_BLOCK) {
        errno = EINVAL;
        say("invalid ROM hdr magic,0x%08x\n", BLK_MAGIC);
    }
    if (code != HDR_ROM)
        return -14; // a block file, or what check_header has named
    rom_header h;
    // pread leaves the file position where it was.
    if (::pread(fd->get(), &h, sizeof h, 0) != ssize_t(sizeof h)) {
        say("failed to read rom,%m,%s\n", path);
        return -14;
    }
    if (format_version(h.format.get()) > 2) {
        errno = EINVAL;
        say("rom is scrambled,format 0x%08x,%s\n", h.format.get(), path);
        return -14;
    }
    return 0;
}
