// The readers of the device's trust files on arbitrary bytes: byte 0 picks
// the signature file, the board file (read through the emulated
// /etc/brantle) or a public key. A text that is read writes back into one
// that reads the same; a refusal names a line within the text.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/support/scratch.h"
#include "platform/emulated/sim.h"
#include "trust/board.h"
#include "trust/signature.h"

namespace {

void check_line(int line, const std::string &text, const char *who)
{
    // a last line without its newline counts; the line after the last is
    // where a missing one was looked for
    int lines = int(std::count(text.begin(), text.end(), '\n')) + (!text.empty() && text.back() != '\n');
    if (line < 1 || line > lines + 1)
        fuzz_fail("%s refused the text at line %d of %d", who, line, lines);
}

void fuzz_signature(const std::string &text)
{
    image_signature sig, again;
    int line = 0;
    const char *why = nullptr;
    if (parse_signature(text, &sig, &line, &why) != 0) {
        check_line(line, text, "parse_signature");
        return;
    }
    if (parse_signature(signature_text(&sig), &again, &line, &why) != 0 ||
        memcmp(&sig, &again, sizeof sig) != 0)
        fuzz_fail("a signature read does not read back from its own text");
}

void fuzz_board(const std::string &text)
{
    static const bool made = sim_create(scratch_path("device"), "") == 0;
    if (!made)
        fuzz_fail("cannot make the emulated device");
    sim_put_file("etc/brantle/board", text);
    board_identity board, parsed;
    int line = 0;
    const char *why = nullptr;
    int read = parse_board(text, &parsed, &line, &why);
    if (read != 0)
        check_line(line, text, "parse_board");
    int got = read_board(BOARD_FILE, &board);
    if ((got == 1) != (read == 0))
        fuzz_fail("read_board gave %d where the parse gave %d", got, read);
    if (read == 0 && (strnlen(parsed.dev_name, sizeof parsed.dev_name) >= sizeof parsed.dev_name ||
                      board_text(&parsed).find('\n') != std::string::npos))
        fuzz_fail("a board name longer than its field or holding a newline");
}

void fuzz_public_key(const std::string &text)
{
    public_key key, again;
    int line = 0;
    const char *why = nullptr;
    if (parse_public_key(text, &key, &line, &why) != 0) {
        check_line(line, text, "parse_public_key");
        return;
    }
    if (parse_public_key(public_key_text(&key), &again, &line, &why) != 0 ||
        memcmp(&key, &again, sizeof key) != 0)
        fuzz_fail("a public key read does not read back from its own text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: fuzz_signature(text); break;
    case 1: fuzz_board(text); break;
    default: fuzz_public_key(text); break;
    }
    return 0;
}
