#pragma once
// The one walk behind -I, -i and -x: lists the ROM header and, when asked,
// every block; with an output directory it also writes each block to a file.
#include <cstdint>

// flags: the command line's flags word (bits 15..8 ask for payload checks).
// header: extraction writes whole blocks instead of decoded payloads.
// walk: list the blocks too (always done with an output directory).
// Returns 0, or -14 when the image cannot be read or a block cannot be written.
// failed_checks, when given, counts the blocks whose header CRC or payload
// check failed, and those whose header is too large to be checked.
int list_image(const char *path, const char *outdir, uint32_t flags, int header, int walk,
               int *failed_checks = nullptr);
