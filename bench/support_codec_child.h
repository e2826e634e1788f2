#pragma once
// Running one of our programs (or a reference tool) as a child process, for
// benchmarks that compare whole commands: wall time and peak memory.
#include <string>
#include <vector>

struct child_run {
    int status = -1;       // exit status, or 128 + signal
    double seconds = 0;    // wall time from fork to reaped
    long peak_rss_kib = 0; // the child's maximum resident set (wait4)
};

// In a forked child: runs argv in cwd with standard output into out_path
// (/dev/null when empty) and standard error into err_fd (/dev/null when
// below 0); ends with 127 when that cannot be done.
[[noreturn]] void exec_child(const std::vector<std::string> &argv, const std::string &cwd,
                             const std::string &out_path, int err_fd);

// Runs argv in cwd with standard output into out_path (/dev/null when
// empty) and standard error discarded.
child_run run_child(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &out_path = "");
