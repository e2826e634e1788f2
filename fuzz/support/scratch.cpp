/*
 * Keeps one scratch folder per process and the file helpers that work in it. The first call of
 * scratch_dir makes the folder and registers its removal at exit; scratch_path and scratch_folder
 * build on that name. Failures in making folders or writing files end in fuzz_fail, which aborts.
 */
#include "fuzz/support/scratch.h"

#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

std::string make_scratch()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brantle-fuzz-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        fuzz_fail("cannot make a scratch folder from %s", pattern.c_str());
    return pattern;
}

void remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

} // namespace

const std::string &scratch_dir()
{
    // Never destroyed: remove_scratch still needs the name at exit.
    static const std::string *dir = [] {
        auto *d = new std::string(make_scratch());
        // Runs on a normal exit; the abort in fuzz_fail skips it, so the folder is still there
        // after a failure.
        atexit(remove_scratch);
        return d;
    }();
    return *dir;
}

std::string scratch_path(const std::string &name)
{
    return scratch_dir() + "/" + name;
}

// Overwritten in place and cut to size: a truncation to zero makes ext4
// flush the file on close, which would cost most of every run.
std::string scratch_folder(const std::string &name)
{
    std::string dir = scratch_path(name);
    std::error_code ec;
    // create_directories also returns false when the folder already exists, so only false together
    // with an error counts as failure.
    if (!std::filesystem::create_directories(dir, ec) && ec)
        fuzz_fail("cannot make %s", dir.c_str());
    return dir;
}

void put_file(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Writing 40 bytes over a file of 100 replaces the first 40, then ftruncate drops the other
    // 60. An empty input skips pwrite and is only cut.
    bool ok = fd >= 0 && (size == 0 || pwrite(fd, data, size, 0) == ssize_t(size)) &&
              ftruncate(fd, off_t(size)) == 0;
    // close stands before the test of ok, so the descriptor is closed even after a failed write.
    if (fd < 0 || close(fd) != 0 || !ok)
        fuzz_fail("cannot write %s", path.c_str());
}

std::string get_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_holds(const std::string &path, const uint8_t *data, size_t size)
{
    std::string bytes = get_file(path);
    return bytes.size() == size && (size == 0 || bytes.compare(0, size, reinterpret_cast<const char *>(data), size) == 0);
}

void check_plain_files(const std::string &dir, const std::string &prefix, const char *who)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start, and an empty prefix accepts any name.
        // Links are tested separately because is_regular_file follows them.
        if (name.rfind(prefix, 0) != 0 || entry.is_symlink(ec) || !entry.is_regular_file(ec))
            fuzz_fail("%s left %s in %s", who, name.c_str(), dir.c_str());
    }
}

void empty_dir(const std::string &dir)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void fuzz_fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "fuzz invariant broken: ");
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    abort();
}
