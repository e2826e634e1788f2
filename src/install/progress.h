#pragma once
// --progress: the share of the whole install done, on standard error, for a
// person (a bar, on a terminal) or a device front end (one number a line,
// 0 to 100). The share is of the bytes decoded over the bytes to install:
// every block the walk installs and every backup pass, counted from their
// headers before the walk starts. Standard output is not touched.
#include <cstdint>

#include "image/rom_image.h"
#include "install/block_walk.h"

// At most this often a new line (or bar), but for the last.
constexpr int64_t PROGRESS_INTERVAL_NS = 250000000;

// The bytes the block decodes onto partition n (its stored length; for an
// LZMA payload the size its stream declares); 0 for a block that puts
// nothing on a partition, or one that --option does not select.
uint64_t install_bytes(const walk_image *w, uint64_t offset, const blk_header *h, int n);

// Starts the meter with the total (no-op without --progress) and shows 0.
void progress_start(uint64_t total);
// n more bytes decoded; a line when the share grew and the interval passed.
void progress_add(uint64_t n);
// The install succeeded: 100, whatever came before.
void progress_done();
// It failed or stopped: a bar gets its line end, nothing more is shown.
void progress_stop();
