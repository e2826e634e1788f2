/*
 * Moves the descriptor's own file offset, so that the encoder's and decoder's sequential reads
 * begin at the region's first byte.
 */
#include "codec/lzma_status.h"

#include <unistd.h>

#include "base/say.h"

int lzma_region_start(int in_fd, uint32_t offset)
{
    if (in_fd == 0) {
        say("invalid input fd,%m,%p\n", fd_ptr(in_fd));
        return -14;
    }
    if (::lseek(in_fd, off_t(offset), SEEK_SET) < 0) {
        say("failed to seek at %d,%m\n", int(offset));
        return -14;
    }
    return 0;
}
