#pragma once
// The small text files of trust/: lines "keyword value" in a fixed order,
// hexadecimal fields, and a whole small file read through the platform
// (so that brantle-sim reads /etc/brantle inside its device folder).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads the next line (without its newline) from *text on; false at the end
// of the text, or when the last line has no newline (a file cut short).
bool next_line(std::string_view *text, std::string_view *line);

// The value of "keyword value" (one space between); false when line is not
// of that form.
bool keyword_value(std::string_view line, const char *keyword, std::string_view *value);

// Exactly n bytes written as 2n hexadecimal digits.
bool parse_hex(std::string_view hex, uint8_t *out, size_t n);
std::string hex_text(const uint8_t *bytes, size_t n);

// Reads the whole file at path through the platform into *text: 0; -1 with
// errno set (EFBIG when it holds more than limit bytes).
int read_small_file(const char *path, size_t limit, std::string *text);

// Writes text into a new file at path with mode (refused when it exists
// and exclusive): 0, or -1 with errno set; a file left part-written is
// removed.
int write_new_file(const char *path, std::string_view text, int mode, bool exclusive);
