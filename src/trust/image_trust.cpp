/*
 * Decides whether an image may be installed, by its signature and by the board it was built for.
 * start_signature_check loads the keys and, if there are some, reads the signature and finds its
 * key; finish_signature_check later judges the digest with what the first step left in the
 * signature_check. A refusal at either step returns -14.
 */
#include "trust/image_trust.h"

#include <cerrno>
#include <cstring>

#include "base/options.h"
#include "base/say.h"
#include "trust/board.h"
#include "trust/trust_text.h"

namespace {

int refuse(const signature_check *c, const std::string &why)
{
    say("failed to verify rom,%s,%s\n", why.c_str(), c->image);
    return -14;
}

} // namespace

int read_image_signature(const char *image, const char *sig_option, signature_check *c)
{
    c->image = image;
    c->sig_path = sig_option ? sig_option : std::string(image) + ".sig";
    c->key = nullptr;
    // Set before the first thing that can fail, so that an early return never leaves the check
    // marked as not required.
    c->required = true;
    std::string text;
    const char *path = c->sig_path.c_str();
    if (read_small_file(path, SIGNATURE_FILE_LIMIT, &text) < 0) {
        if (errno == ENOENT)
            return refuse(c, "no signature " + c->sig_path);
        return refuse(c, std::string("cannot read signature ") + path + " (" + strerror(errno) + ")");
    }
    int line = 0;
    const char *why = nullptr;
    if (parse_signature(text, &c->sig, &line, &why) < 0)
        return refuse(c, "malformed signature " + c->sig_path + ",line " + std::to_string(line) +
                             ": " + why);
    // The result points into c->store.keys, so the store must not change between here and
    // finish_signature_check.
    c->key = find_key(&c->store, c->sig.key_id);
    if (!c->key)
        return refuse(c, "signed by untrusted key " + key_id_text(c->sig.key_id));
    return 0;
}

int start_signature_check(const char *image, const char *sig_option, signature_check *c)
{
    c->image = image;
    c->required = false;
    if (load_trusted_keys(TRUSTED_KEYS_DIR, &c->store) < 0)
        return refuse(c, std::string("trusted keys unreadable in ") + TRUSTED_KEYS_DIR);
    // An empty store leaves required false, and finish_signature_check then accepts without
    // looking at the digest.
    if (!c->store.keys.empty())
        return read_image_signature(image, sig_option, c);
    if (g_options.verbose)
        say("rom unsigned,no trusted keys in %s,%s\n", TRUSTED_KEYS_DIR, image);
    return 0;
}

int finish_signature_check(const signature_check *c, const uint8_t digest[DIGEST_BYTES])
{
    if (!c->required)
        return 0;
    if (!signature_good(c->key, &c->sig, digest))
        return refuse(c, "bad signature by key " + key_id_text(c->sig.key_id));
    if (g_options.verbose)
        say("rom signature good,key %s,%s\n", key_id_text(c->sig.key_id).c_str(), c->image);
    return 0;
}

int check_board_identity(const char *image, const rom_header *rom, bool force)
{
    board_identity board;
    int got = read_board(BOARD_FILE, &board);
    // force is not consulted yet: a board file that cannot be read or parsed stops the install
    // even with force, while a missing one (0) lets the image pass.
    if (got <= 0)
        return got < 0 ? -14 : 0;
    if (board_matches(&board, rom))
        return 0;
    std::string ids = "rom " + rom_identity_text(rom) + ",board " + board_text(&board);
    if (!force) {
        say("failed to check board,%s,%s\n", ids.c_str(), image);
        return -14;
    }
    say("board check overridden by force,%s,%s\n", ids.c_str(), image);
    return 0;
}
