/*
 * Times the phases inside a child process from marks it writes to standard error, and prints them
 * over several runs as a table. run_phases points the child's standard error at a memory file, and
 * once the child is reaped read_marks turns the lines there into sums for each phase.
 * print_phase_table then takes one value from each run for every row and reduces them to median,
 * minimum and maximum.
 */
#include "support_phases.h"

#include "support_codec_child.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Marks are subtracted from these values, so both must come from the same clock.
long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// "phase NAME + NS" and "phase NAME - NS" lines into the run's sums. A
// phase inside another is named "OUTER/NAME" and counted in the outer one.
void read_marks(FILE *f, long long forked, long long reaped, phase_run *r)
{
    // A stack: an end mark closes the innermost open phase without comparing names, so marks must
    // nest. With "install + 1000000", "open + 2000000", "open - 5000000" and "install - 9000000",
    // "install/open" gets 3 ms and "install" 8 ms.
    std::vector<std::pair<std::string, long long>> open; // name as shown, start
    long long run_begin = 0, run_end = 0, named = 0;
    char line[160], name[64], sign;
    long long ns;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "phase %63s %c %lld", name, &sign, &ns) != 3)
            continue;
        std::string n = name;
        if (n == "run") {
            (sign == '+' ? run_begin : run_end) = ns;
            continue;
        }
        if (sign == '+') {
            open.push_back({open.empty() ? n : open.back().first + "/" + n, ns});
            continue;
        }
        if (open.empty())
            continue;
        long long took = ns - open.back().second;
        // Only outermost phases add to named; nested time is already inside them and would be
        // taken from other_ms twice.
        if (open.size() == 1)
            named += took;
        r->ms[open.back().first] += took / 1e6;
        r->count[open.back().first]++;
        open.pop_back();
    }
    // Without both run marks the start, exit and other times are left as they were; the phase sums
    // stay.
    if (!run_begin || !run_end)
        return;
    r->start_ms = (run_begin - forked) / 1e6;
    r->exit_ms = (reaped - run_end) / 1e6;
    r->other_ms = (run_end - run_begin - named) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // An even count averages the middle two: 1, 2, 4, 9 gives 3.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_row(const char *what, const std::vector<double> &ms, const char *count)
{
    printf("| %-22s | %8.3f | %8.3f | %8.3f | %5s |\n", what, median(ms),
           *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), count);
}

} // namespace

phase_run run_phases(const std::vector<std::string> &argv, const std::string &cwd,
                     const std::string &out_path)
{
    phase_run r;
    int marks = memfd_create("phases", 0);
    if (marks < 0)
        return r;
    long long forked = now_ns();
    pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, cwd, out_path, marks);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        close(marks);
        return r;
    }
    long long reaped = now_ns();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_rss_kib = usage.ru_maxrss;
    r.total_ms = (reaped - forked) / 1e6;
    // The child wrote through a duplicate sharing this file offset, which now stands at the end.
    lseek(marks, 0, SEEK_SET);
    if (FILE *f = fdopen(marks, "r")) {
        read_marks(f, forked, reaped, &r);
        // Closes marks too, since fdopen took it over.
        fclose(f);
    } else {
        close(marks);
    }
    return r;
}

void print_phase_table(const std::vector<phase_run> &runs, const std::vector<std::string> &order)
{
    // Phases missing from order follow it, in the order they are met.
    std::vector<std::string> names = order;
    for (const phase_run &r : runs)
        for (const auto &[name, ms] : r.ms)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    printf("| phase | median ms | min ms | max ms | times |\n|---|---|---|---|---|\n");
    auto column = [&](auto pick) {
        std::vector<double> v;
        for (const phase_run &r : runs)
            v.push_back(pick(r));
        return v;
    };
    print_row("process start", column([](const phase_run &r) { return r.start_ms; }), "1");
    for (const std::string &n : names) {
        if (std::none_of(runs.begin(), runs.end(), [&](const phase_run &r) { return r.count.count(n); }))
            continue;
        char times[16];
        // The count comes from the first run alone, whereas a run lacking the phase enters the
        // times as 0 ms.
        snprintf(times, sizeof times, "%d", runs.front().count.count(n) ? runs.front().count.at(n) : 0);
        print_row(n.c_str(), column([&](const phase_run &r) { return r.ms.count(n) ? r.ms.at(n) : 0; }), times);
    }
    print_row("other", column([](const phase_run &r) { return r.other_ms; }), "");
    print_row("process exit", column([](const phase_run &r) { return r.exit_ms; }), "1");
    print_row("total", column([](const phase_run &r) { return r.total_ms; }), "");
}
