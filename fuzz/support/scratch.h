#pragma once
// What the fuzz targets share: a scratch folder of their own, files in it,
// and the way a broken invariant is reported (an abort, which libFuzzer
// counts as a finding and keeps the input for).
#include <cstddef>
#include <cstdint>
#include <string>

// A fresh folder under $TMPDIR for this process, removed when it ends.
const std::string &scratch_dir();
// scratch_dir() + "/" + name.
std::string scratch_path(const std::string &name);
// The same, made a folder.
std::string scratch_folder(const std::string &name);

void put_file(const std::string &path, const uint8_t *data, size_t size);
std::string get_file(const std::string &path);
// True when the file holds exactly these bytes.
bool file_holds(const std::string &path, const uint8_t *data, size_t size);

// Fails unless everything inside dir is a plain file (no link, no folder)
// whose name starts with prefix.
void check_plain_files(const std::string &dir, const std::string &prefix, const char *who);

// Removes everything inside dir, keeping dir itself.
void empty_dir(const std::string &dir);

// Prints the broken invariant to standard error and aborts.
[[noreturn]] void fuzz_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
