#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/image_file.h"

namespace {

// Opened for writing, a directory fails in open(); opened only to read, it
// would fail later, at the read. Either way it says so at the open.
bool is_directory(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    errno = EISDIR;
    say("failed to open rom or block,%m,%s\n", path);
    return true;
}

} // namespace

int map_image(const char *path, uint8_t **addr, size_t *length, int prot)
{
    if (!(prot & PROT_WRITE) && is_directory(path))
        return -1;
    int fd = -1;
    int64_t size = 0;
    // A mapping only read needs no write access to the file.
    int code = open_image(path, &fd, &size, prot & PROT_WRITE ? O_RDWR : O_RDONLY);
    if (code == HDR_BAD || code == HDR_NO_FILE)
        return -1;
    unique_fd file(fd);
    void *map = mmap(nullptr, size_t(size), prot, MAP_SHARED, file.get(), 0);
    if (map == MAP_FAILED) {
        say("failed to mmap rom,%m,%s\n", path);
        return -1;
    }
    unique_map mapping(map, size_t(size));
    if (addr && length) {
        *addr = static_cast<uint8_t *>(map);
        *length = size_t(size);
        mapping.release();
    }
    return code;
}

int unmap_image(void *addr, size_t length)
{
    if (addr && length > 0)
        munmap(addr, length);
    return 0;
}
