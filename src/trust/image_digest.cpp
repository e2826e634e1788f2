/*
 * Runs a BLAKE2b-512 hash over bytes that arrive in pieces, from memory, from a range of an open
 * file, or from a whole image in its plain form. A digest is started once, fed in file order and
 * ended once; a state that has been ended must be started again before it takes more.
 */
#include "trust/image_digest.h"

#include <cerrno>
#include <unistd.h>

#include "codec/plain_image.h"

void digest_start(image_digest *d)
{
    // picks the fastest BLAKE2b for this processor; the portable one serves otherwise
    [[maybe_unused]] int ready = sodium_init();
    crypto_generichash_init(&d->state, nullptr, 0, DIGEST_BYTES);
}

void digest_add(image_digest *d, const void *data, size_t len)
{
    crypto_generichash_update(&d->state, static_cast<const unsigned char *>(data), len);
}

void digest_end(image_digest *d, uint8_t out[DIGEST_BYTES])
{
    crypto_generichash_final(&d->state, out, DIGEST_BYTES);
}

int digest_file_range(image_digest *d, int fd, uint64_t from, uint64_t to, uint8_t *buf,
                      size_t size)
{
    while (from < to) {
        size_t want = to - from < size ? size_t(to - from) : size;
        ssize_t n = ::pread(fd, buf, want, off_t(from));
        if (n < 0 && errno == EINTR)
            continue;
        // A pread that returns 0 sets no errno, so EIO is put there to give the caller a reason.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        digest_add(d, buf, size_t(n));
        from += uint64_t(n);
    }
    return 0;
}

namespace {

int add_plain(void *ctx, const uint8_t *data, size_t len)
{
    digest_add(static_cast<image_digest *>(ctx), data, len);
    return 0;
}

} // namespace

int digest_plain_image(const char *path, uint8_t out[DIGEST_BYTES])
{
    image_digest d;
    digest_start(&d);
    if (read_plain_image(path, add_plain, &d) < 0)
        return -14;
    digest_end(&d, out);
    return 0;
}
