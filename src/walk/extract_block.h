#pragma once
// Extraction of one block into a file of its own.
#include <cstdint>

#include "image/rom_image.h"

constexpr int EXTRACT_NAME_MAX = 4096;

struct extract_target {
    char name[EXTRACT_NAME_MAX];
    bool too_long; // the name did not fit: the file is not created
};

// "<outdir>/<n>-<id>-<type word>-<name>", with "-bad-" before the name when
// the header CRC is bad. A "/" in the block name becomes "_", so that the
// file stays directly inside outdir.
void name_block_file(extract_target *target, const char *outdir, int n, const blk_header *blk,
                     bool hcrc_good);

// Writes the block that starts at offset of image_fd: whole when header is
// set, else its payload decoded. A file that cannot be created is reported
// and passed over (0), and so is an output name that is a symbolic link, not
// a regular file, or the image itself, which is left as it is; a failed copy
// or decode returns -14.
int write_block_file(const extract_target *target, int image_fd, uint32_t offset,
                     const blk_header *blk, int header);
