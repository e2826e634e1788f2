#pragma once
// The phases of a run of brantle or brantle-sim, from the marks it writes
// to standard error (plat_phase_mark): process start (fork to the first
// mark), each named phase, what lies between them, and process exit.
#include <map>
#include <string>
#include <vector>

struct phase_run {
    int status = -1;
    long peak_rss_kib = 0;
    double start_ms = 0, exit_ms = 0, total_ms = 0, other_ms = 0;
    std::map<std::string, double> ms;  // each named phase, summed
    std::map<std::string, int> count;  // how often it ran
};

// Runs argv in cwd once, standard output into out_path ("" discards it).
phase_run run_phases(const std::vector<std::string> &argv, const std::string &cwd,
                     const std::string &out_path);

// A table of the medians of the runs, in milliseconds, phases in the order
// given (those not named there after them, by name).
void print_phase_table(const std::vector<phase_run> &runs, const std::vector<std::string> &order);
