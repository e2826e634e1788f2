#pragma once
// Opening and validating image files, mapping them, checking payloads.
#include <cstddef>
#include <cstdint>

#include "image/rom_image.h"

// Header-check codes.
enum {
    HDR_ROM = 0,        // a valid rom_header
    HDR_BLOCK = 1,      // a valid blk_header
    HDR_UNKNOWN = 2,    // neither magic
    HDR_BAD = -1,       // bad header CRC, or unreadable
    HDR_TOO_SMALL = -14,// hsize larger than the bytes available
    HDR_NO_FILE = -22,  // cannot be opened
};

int check_header(const void *buf, uint32_t avail);

// Opens path with flags and checks its first 128 bytes. With both fd and size
// given and a code of 0, 1, 2 or -14, the descriptor stays open and is handed
// out with the file size; otherwise it is closed.
int open_image(const char *path, int *fd, int64_t *size, int flags);
int close_image_fd(int fd);

// Maps the whole file shared with prot; the file is opened read-write only
// when prot asks for writing. Returns the header-check code (0, 1, 2, -14)
// or -1; the descriptor is always closed.
int map_image(const char *path, uint8_t **addr, size_t *length, int prot);
int unmap_image(void *addr, size_t length);

// 0 when the payload at offset matches the header's verify (or no check is
// asked for), -14 otherwise, also when the file ends inside the payload.
int verify_payload(const blk_header *header, int fd, uint32_t offset, uint32_t length);
