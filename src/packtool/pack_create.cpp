// brantle-pack create: a new ROM image that holds only its header.
#include <cstring>

#include "base/say.h"
#include "packtool/pack_args.h"
#include "packtool/pack_commands.h"
#include "image/rom_image.h"
#include "pack/pack.h"

namespace {

// Turns one command line into a ROM image that is only a header. pack_create clears a create_args,
// parse_pack_args fills it one option at a time through take_create_option, and create_rom gets
// the collected fields. That last call is reached only once the options and the ROM name were
// accepted, so a refused command line creates no image. The option values start at 256 to stay
// clear of 'h' and of 1, which marks a positional argument.
enum {
    OPT_DEV_ID = 256,
    OPT_DEV_NAME,
    OPT_OEM_NAME,
    OPT_VERSION,
    OPT_HW_ID,
    OPT_SW_ID,
    OPT_CID,
    OPT_FLAGS,
};

const option create_options[] = {
    {"dev-id", required_argument, nullptr, OPT_DEV_ID},
    {"dev-name", required_argument, nullptr, OPT_DEV_NAME},
    {"oem-name", required_argument, nullptr, OPT_OEM_NAME},
    {"version", required_argument, nullptr, OPT_VERSION},
    {"hw-id", required_argument, nullptr, OPT_HW_ID},
    {"sw-id", required_argument, nullptr, OPT_SW_ID},
    {"cid", required_argument, nullptr, OPT_CID},
    {"flags", required_argument, nullptr, OPT_FLAGS},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The header fields, sized as in rom_header; the texts keep a NUL after a
// field filled to its width.
struct create_args {
    positional_args files;
    uint32_t dev_id, hw_id, sw_id, flags;
    char dev_name[sizeof rom_header::dev_name + 1];
    char oem_name[sizeof rom_header::oem_name + 1];
    char version[sizeof rom_header::version + 1];
    uint8_t cid[ROM_CID_COUNT];
    // Entries of cid in use, from 0 to ROM_CID_COUNT.
    int cid_count;
};

// Byte values between commas, at most ROM_CID_COUNT of them.
int parse_cid_list(const char *list, create_args *a)
{
    char word[32];
    // Counting from 0 again makes a repeated --cid replace the earlier list instead of extending
    // it.
    a->cid_count = 0;
    for (const char *pos = list;; pos++) {
        size_t len = strcspn(pos, ",");
        uint32_t value;
        if (len >= sizeof word) {
            say("invalid number for --cid,'%.*s'\n", int(len), pos);
            return -22;
        }
        // parse_number gets a terminated string, so each number is copied out of the const list;
        // at most 31 characters fit beside the NUL.
        memcpy(word, pos, len);
        word[len] = '\0';
        if (parse_number("cid", word, &value) != 0)
            return -22;
        if (value > 255) {
            say("--cid byte %u is above 255\n", value);
            return -22;
        }
        // Tested before the store, so a full list is accepted and one value more is refused before
        // it could land behind the array.
        if (a->cid_count == ROM_CID_COUNT) {
            say("--cid holds more than %d bytes\n", ROM_CID_COUNT);
            return -22;
        }
        a->cid[a->cid_count++] = uint8_t(value);
        // With "1,0x20" the first round moves pos onto the comma, the loop's pos++ steps over it,
        // and the second round stops at the NUL with cid_count 2.
        pos += len;
        if (*pos == '\0')
            return 0;
    }
}

int take_create_option(int val, const char *arg, void *ctx)
{
    create_args *a = static_cast<create_args *>(ctx);
    switch (val) {
    case 1: return take_positional(&a->files, arg);
    case OPT_DEV_ID: return parse_number("dev-id", arg, &a->dev_id);
    // The limit is the header field's own width, one less than the array, which leaves the last
    // byte for the NUL.
    case OPT_DEV_NAME: return parse_text("dev-name", arg, a->dev_name, sizeof a->dev_name - 1);
    case OPT_OEM_NAME: return parse_text("oem-name", arg, a->oem_name, sizeof a->oem_name - 1);
    case OPT_VERSION: return parse_text("version", arg, a->version, sizeof a->version - 1);
    case OPT_HW_ID: return parse_number("hw-id", arg, &a->hw_id);
    case OPT_SW_ID: return parse_number("sw-id", arg, &a->sw_id);
    case OPT_CID: return parse_cid_list(arg, a);
    case OPT_FLAGS: return parse_number("flags", arg, &a->flags);
    default: return -22;
    }
}

} // namespace

int pack_create(int argc, char **argv)
{
    create_args a;
    // Options that are not given reach create_rom as 0, an empty text or an empty cid list.
    memset(&a, 0, sizeof a);
    a.files.wanted = 1;
    int r = parse_pack_args(argc, argv, create_options, take_create_option, &a);
    if (r == ARGS_OK)
        r = require_positional(&a.files, "ROM");
    if (r != ARGS_OK)
        return args_status(r);
    int made = create_rom(a.files.values[0], a.dev_id, a.dev_name, a.oem_name, a.version, a.hw_id,
                          a.sw_id, a.cid, a.cid_count, a.flags);
    return made == 0 ? 0 : PACK_EXIT_FAILED;
}
