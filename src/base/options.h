#pragma once
// The parsed command line: filled once by read_command_line, read-only after.
// Lower layers read the members their behaviour depends on.
#include <cstdint>

constexpr int MAX_OPTION_IDS = 32;

struct tool_options {
    int32_t cmd;          // 0 information, 1 execute, 2 extract
    const char *rom_path; // the image argument itself, not a copy
    int32_t all_info;     // -i: list the blocks too
    int32_t flags;        // -f: bit 0 force, bit 1 tool, bits 15..8 payload check
    int32_t type;         // -t
    int32_t cypher_type;  // -p
    int32_t data_type;    // -d
    int32_t option_ids[MAX_OPTION_IDS]; // -o: partitions selected for installation
    int32_t option_count;
    int32_t block_align;  // -a block-align (1) or page-align (0)
    int32_t pad;          // -a pad=0x??: fill byte of an aligned tail
    int32_t retry;        // -y
    int32_t verify;       // -v
    int32_t verbose;      // -V
    int32_t skipbad;      // -s
    int32_t reboot;       // -r, -q
    int32_t background;   // -h
    int32_t kill;         // -k, -q
    int32_t bin;          // -b
    int32_t simulate;     // -m
    int32_t discard;      // -z
    int32_t header;       // -g
    int32_t readback;     // --readback: read each written partition back and compare
    int32_t strict;       // --strict: -i and -x fail when a header CRC or payload check fails
    const char *signature; // --signature: the image's signature file; nullptr for IMAGE.sig
    int32_t progress;     // --progress: -e shows its share done on standard error
};

extern tool_options g_options;

// Every member back to its default.
void reset_tool_options(tool_options *o);
