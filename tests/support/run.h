#pragma once
// Helpers shared by the tests: scratch folders and running our programs.
#include <string>
#include <vector>

// A fresh folder under $TMPDIR, removed with everything in it at the end.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

struct run_result {
    int status = -1;   // exit status, or 128 + signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs argv[0] with the arguments, in cwd when given, with extra environment
// entries ("NAME=value") added; standard input is /dev/null.
run_result run_program(const std::vector<std::string> &argv, const std::string &cwd = "",
                       const std::vector<std::string> &env = {});

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
