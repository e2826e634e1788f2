/*
 * Provides repeatable source data, a temporary directory and a way to silence standard output for
 * the benchmarks. The silencing acts on descriptor 1 of the whole process, so it lasts exactly as
 * long as the quiet_stdout object lives.
 */
#include "support_bench_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

void write_source(const std::string &path, size_t size)
{
    constexpr size_t MiB = size_t(1) << 20;
    static const char words[] = "init mount rootfs kernel nand erase page oob spare boot env update ";
    std::vector<uint8_t> piece(MiB);
    uint32_t x = 12345;
    FILE *f = fopen(path.c_str(), "wb");
    // Whole 1 MiB pieces are written, so a size between multiples is rounded up. x carries on from
    // piece to piece, which keeps them different.
    for (size_t done = 0; f && done < size; done += MiB) {
        for (size_t i = 0; i < MiB; i++) {
            x = x * 1103515245 + 12345;
            // Top four bits 0 to 4 give a noise byte, 5 of 16 cases; the rest take a letter
            // shifted by x >> 30. With 9 at i = 0 the shift is 2, giving words[2]. The - 1 leaves
            // out the closing NUL.
            piece[i] = (x >> 28) < 5 ? uint8_t(x >> 16) : uint8_t(words[(i + (x >> 30)) % (sizeof words - 1)]);
        }
        fwrite(piece.data(), 1, MiB, f);
    }
    if (f)
        fclose(f);
}

quiet_stdout::quiet_stdout() : saved(dup(1))
{
    // Text buffered so far belongs to the real output, so it is flushed before descriptor 1 is
    // redirected.
    fflush(stdout);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
}

quiet_stdout::~quiet_stdout()
{
    // Flushed while descriptor 1 still points to /dev/null; after the dup2 the silenced text would
    // appear.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

std::string make_bench_dir()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/brantle-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. Failure
    // gives an empty string.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}
