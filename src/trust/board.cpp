#include "trust/board.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/say.h"
#include "trust/trust_text.h"

namespace {

// Decimal, or hexadecimal after 0x: a leading zero does not make it octal.
bool parse_dev_id(std::string_view value, uint32_t *id)
{
    int base = 10;
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        base = 16;
        value.remove_prefix(2);
    }
    const char *end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, *id, base);
    return !value.empty() && error == std::errc() && stop == end;
}

// One "key=value" line into board; nullptr, or why it is refused.
const char *take_board_line(std::string_view line, board_identity *board, bool *seen_id)
{
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return "not key=value";
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "dev_id") {
        if (*seen_id)
            return "dev_id given twice";
        *seen_id = true;
        return parse_dev_id(value, &board->dev_id) ? nullptr : "dev_id is not a 32-bit number";
    }
    if (key == "dev_name") {
        if (board->has_name)
            return "dev_name given twice";
        if (value.empty() || value.size() > sizeof board->dev_name - 1)
            return "dev_name is not 1 to 16 characters";
        if (value.find('\0') != std::string_view::npos)
            return "dev_name holds a NUL";
        board->has_name = true;
        memcpy(board->dev_name, value.data(), value.size());
        return nullptr;
    }
    return "unknown key (dev_id or dev_name)";
}

} // namespace

int parse_board(std::string_view text, board_identity *board, int *line, const char **why)
{
    *board = {};
    bool seen_id = false;
    *line = 0;
    while (!text.empty()) {
        std::string_view got;
        ++*line;
        if (!next_line(&text, &got)) { // the last line without its newline
            got = text;
            text = {};
        }
        if ((*why = take_board_line(got, board, &seen_id)))
            return -22;
    }
    ++*line;
    *why = "no dev_id";
    return seen_id ? 0 : -22;
}

int read_board(const char *path, board_identity *board)
{
    std::string text;
    if (read_small_file(path, BOARD_FILE_LIMIT, &text) < 0) {
        if (errno == ENOENT)
            return 0;
        say("failed to read board file,%m,%s\n", path);
        return -14;
    }
    int line = 0;
    const char *why = nullptr;
    if (parse_board(text, board, &line, &why) < 0) {
        say("failed to read board file,line %d,%s,%s\n", line, why, path);
        return -14;
    }
    return 1;
}

bool board_matches(const board_identity *board, const rom_header *rom)
{
    if (board->dev_id != rom->dev_id.get())
        return false;
    int len = field_len(rom->dev_name, sizeof rom->dev_name);
    return !board->has_name ||
           (size_t(len) == strlen(board->dev_name) && memcmp(rom->dev_name, board->dev_name, size_t(len)) == 0);
}

std::string board_text(const board_identity *board)
{
    std::string text = "dev_id=" + std::to_string(board->dev_id);
    if (board->has_name)
        text += std::string(" dev_name=") + board->dev_name;
    return text;
}

std::string rom_identity_text(const rom_header *rom)
{
    return "dev_id=" + std::to_string(rom->dev_id.get()) + " dev_name=" +
           std::string(rom->dev_name, size_t(field_len(rom->dev_name, sizeof rom->dev_name)));
}
