#pragma once
// The bytes installed are the bytes verified: when the preflight verified
// the image's signature, the install's own reads of the image (the walk, a
// backup pass) are followed, and their digest must be the preflight's. A
// file changed in between fails the install.
#include <optional>

#include "image/read_watch.h"
#include "install/block_walk.h"
#include "install/preflight/preflight.h"
#include "trust/read_follower.h"

// Follows the image's reads from now on, when checked holds a digest.
struct verified_read {
    const walk_image *w;
    const preflight_result *checked;
    std::optional<read_follower> follower;
    std::optional<image_watch> watch;
    verified_read(const walk_image *image, const preflight_result *verdict);
};

// Ends the following: 0 when the bytes taken were the bytes verified (or
// nothing was verified); -14 with a line when the file changed.
int end_verified_read(verified_read *r);
