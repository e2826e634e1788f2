#pragma once
// The board's identity, from /etc/brantle/board: lines "dev_id=N" (decimal
// or 0x hexadecimal) and, optionally, "dev_name=TEXT" (at most 16
// characters), each once.
#include <cstdint>
#include <string>
#include <string_view>

#include "image/rom_image.h"

constexpr const char BOARD_FILE[] = "/etc/brantle/board";
constexpr size_t BOARD_FILE_LIMIT = 4096;

struct board_identity {
    uint32_t dev_id;
    bool has_name;
    char dev_name[sizeof(rom_header::dev_name) + 1];
};

// 0; -22 with the line (from 1) and the reason.
int parse_board(std::string_view text, board_identity *board, int *line, const char **why);

// Reads the board file at path through the platform: 1 when it was read,
// 0 when there is none, -14 with a line naming the line that is malformed
// (or why the file cannot be read).
int read_board(const char *path, board_identity *board);

// Whether the image was built for the board: its dev_id, and its dev_name
// where the board names one.
bool board_matches(const board_identity *board, const rom_header *rom);

// "dev_id=N" or "dev_id=N dev_name=TEXT", for the lines of a mismatch.
std::string board_text(const board_identity *board);
std::string rom_identity_text(const rom_header *rom);
