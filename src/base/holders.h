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
    heap_buffer(const heap_buffer &) = delete;
    heap_buffer &operator=(const heap_buffer &) = delete;
    ~heap_buffer() { std::free(data); }
    explicit operator bool() const { return data != nullptr; }
};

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
