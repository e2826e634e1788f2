#pragma once
// Installation (-e): the walk over the image with its boot-environment
// marks and backup passes, and one block onto the partition its id names.
#include <cstdint>

#include "image/rom_image.h"
#include "install/block_walk.h"
#include "install/preflight/preflight.h"

// What became of one block, beyond its result.
struct block_report {
    bool sized;     // its header passed the size test (backup sources are taken from such)
    bool installed; // its whole payload reached the partition or simulation file
    bool touched;   // its partition was erased or written, maybe in part
    bool failed;    // refused by the preflight, or its install failed
    char target[64]; // the partition (or simulation file) it went to, once opened
};

// Installs every block of the image and records the update in the boot
// environment: 0 when every block was handled, -14 otherwise, -EINTR when a
// caught signal stopped it (its line printed). checked is the preflight's
// verdict on the same image: the blocks it refused (with -s) are skipped
// before anything is opened, and a backup pass copies only a block it
// passed onto the backup partition.
int execute_image(const char *path, uint32_t flags, const preflight_result *checked);
// The same on the image that the preflight walked, through its descriptor:
// when the preflight verified a signature, the install's own read of the
// image must give the same digest, or the install fails.
int execute_walk(walk_image *w, uint32_t flags, const preflight_result *checked);

// Reads, checks and shows the block header at offset, then installs it
// (onto partition forced when that is above 0). 0 when the block was
// installed, skipped, or may be passed over; -14 when the walk must stop;
// -EINTR, without a line, when a caught signal stopped it (report tells
// whether its partition was touched).
// A block the preflight refused, whose reason it has printed, fails before
// its partition is opened; the preflight's verdict is the only gate, so
// the header and payload checks here are only shown.
int execute_block(block_buffer *b, int image_fd, uint64_t offset, uint32_t flags, int n,
                  int forced, block_report *report = nullptr, bool refused = false);

// One block onto its partition (or simulation file): the bytes written
// (0 or more) when installed, deselected by --option, or of a type that is
// not installed; negative when the block failed; -EINTR, without a line,
// when a caught signal stopped it before the erase or at a chunk boundary.
int64_t install_block(const blk_header *head, int image_fd, uint32_t payload_offset,
                      uint32_t length, int forced, block_report *report = nullptr);

// True when --option selects partition n (an empty list selects all).
bool block_selected(int n);
// Types that carry nothing for a partition: handled by doing nothing.
bool block_type_passes(uint32_t type);
