#include "walk/extract_block.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "codec/cypher.h"
#include "image/output_file.h"

void name_block_file(extract_target *target, const char *outdir, int n, const blk_header *blk,
                     bool hcrc_good)
{
    // One byte more than the field, so a name that fills it still gets its terminator.
    char name[sizeof blk->name + 1];
    int len = field_len(blk->name, sizeof blk->name);
    for (int i = 0; i < len; i++)
        name[i] = blk->name[i] == '/' ? '_' : blk->name[i];
    name[len] = '\0';
    int want = snprintf(target->name, sizeof target->name, "%s/%d-%d-%s-%s%s", outdir, n,
                        int32_t(blk->id.get()), blk_type_word(blk->type.get()),
                        hcrc_good ? "" : "bad-", name);
    // snprintf returns the full length it wanted: 4095 characters still fit, 4096 leave no room
    // for the NUL.
    target->too_long = want < 0 || size_t(want) >= sizeof target->name;
}

enum { OPEN_FAILED = -1, OPEN_REFUSED = -2 };

// Opens the output without following a link at its name and truncates it
// only once it is known not to be the image: OPEN_FAILED with errno when it
// cannot be created, OPEN_REFUSED with its line printed.
static int open_block_file(const extract_target *target, int image_fd)
{
    if (target->too_long) {
        errno = ENAMETOOLONG;
        return OPEN_FAILED;
    }
    // Data, not programs: 0644 less the umask, whatever the block holds.
    unique_fd out(open(target->name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 && errno == ELOOP) {
        say("failed to create file,it is a symbolic link,%s\n", target->name);
        return OPEN_REFUSED;
    }
    if (out.get() < 0)
        return OPEN_FAILED;
    if (const char *why = unusable_output(out.get(), image_fd)) {
        say("failed to create file,%s,%s\n", why, target->name);
        return OPEN_REFUSED;
    }
    if (empty_output(out.get()) < 0)
        return OPEN_FAILED;
    return out.release();
}

static bool copy_block(int image_fd, uint32_t offset, const blk_header *blk, int out_fd, int header)
{
    if (header) {
        uint32_t total = blk->total.get();
        int64_t copied = copy_region(image_fd, offset, total, out_fd, 0);
        if (copied >= 0 && copied < int64_t(total)) {
            errno = EINVAL; // the image ends inside the block
            say("block cut short,%lld<%u\n", (long long)copied, total);
        }
        return copied == int64_t(total);
    }
    // The 32-bit sum cannot wrap for blocks from the image walk, which refuses those whose payload
    // starts past UINT32_MAX.
    uint32_t payload = offset + blk->hsize.get();
    return decode2file(blk->cypher.get(), image_fd, payload, blk->length.get(), out_fd) >= 0;
}

int write_block_file(const extract_target *target, int image_fd, uint32_t offset,
                     const blk_header *blk, int header)
{
    unique_fd out(open_block_file(target, image_fd));
    if (out.get() == OPEN_REFUSED)
        return 0; // what holds the name stays as it is; the next block still gets its file
    if (out.get() < 0) {
        say("failed to create file,%m,%s\n", target->name);
        return 0;
    }
    if (!copy_block(image_fd, offset, blk, out.get(), header)) {
        say("failed to copy file,%m,%s\n", target->name);
        return -14;
    }
    return 0;
}
