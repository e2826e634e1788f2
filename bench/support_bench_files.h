#pragma once
// What the whole-command benchmarks share: firmware-like source bytes, a
// quiet standard output while the packing library builds images, and a
// scratch folder.
#include <cstddef>
#include <string>

// Text runs, tables and noise, about 3:1 for LZMA; size a multiple of 1 MiB.
void write_source(const std::string &path, size_t size);

// The packing library prints every block header it builds; not while this lives.
struct quiet_stdout {
    int saved;
    quiet_stdout();
    ~quiet_stdout();
    quiet_stdout(const quiet_stdout &) = delete;
    quiet_stdout &operator=(const quiet_stdout &) = delete;
};

// A fresh folder under $TMPDIR, "" when none could be made.
std::string make_bench_dir();
