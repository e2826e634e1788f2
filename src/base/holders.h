#pragma once
// Scoped holders: every path out of a function releases what it took.
#include <cstddef>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

// An ordinary file descriptor (image files, extracted files).
struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int f) : fd(f) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }
    int get() const { return fd; }
    int release() { int f = fd; fd = -1; return f; }
    void reset(int f = -1) { if (fd >= 0) ::close(fd); fd = f; }
};

// A malloc'ed buffer; malloc so that a failed allocation is a result, not a throw.
struct heap_buffer {
    unsigned char *data = nullptr;
    explicit heap_buffer(size_t n) : data(static_cast<unsigned char *>(std::malloc(n ? n : 1))) {}
    explicit heap_buffer(unsigned char *owned) : data(owned) {} // from io_alloc, or nullptr
    heap_buffer(const heap_buffer &) = delete;
    heap_buffer &operator=(const heap_buffer &) = delete;
    ~heap_buffer() { std::free(data); }
    explicit operator bool() const { return data != nullptr; }
};

// Room for bytes that a system call copies between a file and memory,
// starting on a page, so that the copy keeps one offset in the page on both
// sides. From a buffer a few bytes below a page boundary, the kernel's copy
// of a write into the file's pages runs several times slower on some
// processors (its loads match the page offsets of the stores just made, and
// wait for them). nullptr when there is no memory; std::free releases it.
inline unsigned char *io_alloc(size_t n)
{
    constexpr size_t PAGE = 4096;
    size_t pages = n ? (n + PAGE - 1) / PAGE : 1;
    return static_cast<unsigned char *>(std::aligned_alloc(PAGE, pages * PAGE));
}

// A shared file mapping.
struct unique_map {
    void *addr = nullptr;
    size_t length = 0;
    unique_map() = default;
    unique_map(void *a, size_t n) : addr(a), length(n) {}
    unique_map(const unique_map &) = delete;
    unique_map &operator=(const unique_map &) = delete;
    ~unique_map() { reset(); }
    void reset() { if (addr && length) ::munmap(addr, length); addr = nullptr; length = 0; }
    void release() { addr = nullptr; length = 0; }
};
