#pragma once
// Read-back verification (--readback): after a block is written, its
// partition is read back and compared with what the stream handed to the
// writer. While the stream runs only a CRC of the handed chunks is kept, so
// memory stays flat whatever the partition's size; when the CRCs differ the
// stream is replayed against the device to name the first differing offset.
//
// What is compared is the stream as the writer got it, pad included, in the
// order it was written: NAND page data over the good blocks (and, for page
// records, the free OOB bytes; the others belong to the driver's ECC), NOR
// and eMMC byte for byte from offset 0, a simulation file from its start.
#include <cstdint>

#include "codec/lzma_codec.h"
#include "flash/flash.h"
#include "flash/write_rules.h"

constexpr uint32_t READBACK_MAX_OOB = NAND_OOB_MAX;

// Which bytes of the handed stream the device keeps as given.
struct readback_layout {
    uint32_t record = 0;     // page record length in OOB mode, 0 for a plain stream
    uint32_t writesize = 0;  // page data bytes of a record
    uint32_t oobsize = 0;
    uint8_t keep[READBACK_MAX_OOB] = {}; // OOB mode: 1 where the OOB byte is free
};

// The partition as the read-back sees it.
struct readback_target {
    const char *path;    // for messages; an eMMC partition is reopened by it
    int fd;              // the open partition: geometry and bad-block queries
    int sim_fd;          // above 0: the data went into this simulation file
    int kind;            // FLASH_T_*
    int mode;            // WRITE_DATA_*
    flash_geometry geo;
};

// Running record of the stream: what the writer was handed so far.
struct readback_sum {
    uint32_t crc = 0;     // CRC-32 of the bytes the device keeps
    uint64_t handed = 0;  // stream bytes, pad included
};

// What a stream under --readback carries along.
struct readback_run {
    readback_layout layout;
    readback_sum sum;
};

// Fills the layout for the target (MEMGETOOBSEL in OOB mode): 0, or -14
// with the reason printed.
int readback_layout_for(const readback_target *t, readback_layout *layout);

// Adds a chunk handed to the writer to the running record.
void readback_note(readback_sum *sum, const readback_layout *layout, const uint8_t *data,
                   uint32_t len);

// Replays the stream of a block into sink (the decoded payload, without its
// pad); the decoder's result, negative on failure.
using readback_replay = int (*)(void *ctx, lzma_sink sink, void *sink_ctx);

// Reads the partition back and compares it with the stream: 0 when equal;
// -14 when it differs (the first differing offset printed, found by running
// replay with pad as the pad byte) or cannot be read (the reason printed).
int readback_verify(const readback_target *t, const readback_layout *layout,
                    const readback_sum *sum, readback_replay replay, void *replay_ctx, uint8_t pad);
