#pragma once
// The preflight: before anything on the device changes, the walk is made
// whole (every block inside its total, as many blocks as the ROM header
// says, ending where it says), the image is read once for every payload
// check, and every block the walk would install, and every backup the
// environment asks for, is asked the questions its installation will meet
// (header, payload check, cypher, LZMA header, partition, geometry, writer,
// room). Nothing is erased or written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "install/backup_passes.h"
#include "install/block_walk.h"
#include "install/preflight/payload_checks.h"
#include "install/update_record.h"
#include "trust/image_trust.h"

// What the install may do, by header offset.
struct preflight_result {
    // The blocks the preflight refused, in walk order; with -s the walk
    // skips them before their partitions are touched.
    std::vector<uint64_t> refused;
    // Per backup pass: the block checked onto the backup partition and
    // passed, or -1 when there is none (not asked for, no block, refused).
    int64_t backup_passed[BACKUP_COUNT] = {-1, -1};
    // With a signature required: the digest of the whole file as the
    // preflight read it, which the install's own read must give again.
    bool digest_known = false;
    uint8_t digest[DIGEST_BYTES] = {};
    // The bytes the walk and the backup passes will decode, for --progress.
    uint64_t install_bytes = 0;
    // The environment, when the preflight read it (for an image with a
    // block a backup would copy): the install's record starts from it.
    env_requests env = {};
};

// Checks the image as execute_image will walk it: 0 when the install may
// start; -14 when it must not (the reason printed: one line per failing
// block, or the line of the image's own failure). With -s a failing block
// is reported and listed instead; a walk that is not whole is refused
// whatever the options.
int preflight_image(const char *path, uint32_t flags, preflight_result *result);

// The same on an image that open_walk opened, which the install then reads
// through the same descriptor. With sig (when it requires a signature) the
// image's one read also makes its digest, and a bad signature is refused
// with its line before any block's verdict.
int preflight_walk(walk_image *w, uint32_t flags, const signature_check *sig,
                   preflight_result *result);

bool preflight_refused(const preflight_result *result, uint64_t offset);

// One block as the preflight asks it.
struct block_to_check {
    int n;                     // its index in the walk
    const walk_image *w;
    uint64_t offset;           // of the header
    const block_buffer *b;
    int forced;                // the backup partition, or -1
};

// Whether the block may be installed (or is not installed at all: a type
// without a partition, or deselected by -o): true; false with the reason
// in why. The payload check is the caller's, made in the image's one read.
// A target in use by the running system is refused unless flags asks for
// force, which is then said in a line.
bool preflight_block(const block_to_check *blk, uint32_t flags, char *why, size_t size);

// The decoded size a cypher1 payload declares in its 13-byte header, when
// the decoder takes its properties: 0; -1 with the reason in *why.
int lzma_payload_size(int fd, uint32_t offset, uint32_t length, uint64_t *size, const char **why);
