/*
 * Holds the line and hex parsing that key and signature files share, and reads and writes such
 * files whole. next_line and keyword_value hand out views into the caller's text, which must
 * outlive them. Reading goes through the platform layer, while write_new_file calls the system
 * directly.
 */
#include "trust/trust_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "platform/platform.h"

bool next_line(std::string_view *text, std::string_view *line)
{
    size_t end = text->find('\n');
    if (end == std::string_view::npos)
        return false;
    *line = text->substr(0, end);
    text->remove_prefix(end + 1);
    return true;
}

bool keyword_value(std::string_view line, const char *keyword, std::string_view *value)
{
    std::string_view key(keyword);
    // An empty value is refused: "key-id " has 7 characters, no more than 6 + 1. The length test
    // also guards the index of the space.
    if (line.size() <= key.size() + 1 || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ' ')
        return false;
    *value = line.substr(key.size() + 1);
    return true;
}

bool parse_hex(std::string_view hex, uint8_t *out, size_t n)
{
    if (hex.size() != 2 * n)
        return false;
    size_t got = 0;
    const char *end = nullptr;
    // sodium_hex2bin stops at the first character that is not a hex digit, so the byte count and
    // the end position must both match.
    return sodium_hex2bin(out, n, hex.data(), hex.size(), nullptr, &got, &end) == 0 && got == n &&
           end == hex.data() + hex.size();
}

std::string hex_text(const uint8_t *bytes, size_t n)
{
    std::string text(2 * n + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, n);
    text.pop_back();
    return text;
}

int read_small_file(const char *path, size_t limit, std::string *text)
{
    plat_fd fd(plat_open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    // room for all at once: a secret key is never copied into a buffer
    // that is freed without being wiped
    text->clear();
    text->reserve(limit + 1);
    for (;;) {
        size_t at = text->size();
        text->resize(limit + 1);
        // One byte over the limit is asked for, to tell a full file from a larger one: with a
        // limit of 4096, a 4096-byte file ends with a read of 1 byte that returns 0, while a
        // 4097-byte file fails with EFBIG.
        ssize_t n = plat_read(fd.get(), text->data() + at, limit + 1 - at);
        text->resize(at + (n > 0 ? size_t(n) : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        if (text->size() > limit) {
            errno = EFBIG;
            return -1;
        }
    }
}

int write_new_file(const char *path, std::string_view text, int mode, bool exclusive)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(path, flags, mode);
    if (fd < 0)
        return -1;
    // the mode as asked, whatever the umask
    bool ok = ::fchmod(fd, mode_t(mode)) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // close stands first in the expression so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        return 0;
    // Saved because unlink may overwrite the errno the caller is to see.
    int err = errno;
    ::unlink(path);
    errno = err;
    return -1;
}
