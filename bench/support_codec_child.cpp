/*
 * Runs a program with fork and execvp and measures it from the parent. The forked child goes into
 * exec_child and never returns, while the parent blocks in wait4, which also delivers the resource
 * usage, and fills in the result only after reaping.
 */
#include "support_codec_child.h"

#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

[[noreturn]] void exec_child(const std::vector<std::string> &argv, const std::string &cwd,
                             const std::string &out_path, int err_fd)
{
    // Opened before chdir, so a relative out_path starts from the caller's folder, but a relative
    // program path from cwd.
    int out = open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDWR);
    if (out < 0 || null_fd < 0 || chdir(cwd.c_str()) != 0)
        _exit(127);
    dup2(null_fd, 0);
    dup2(out, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit leaves alone the stdio buffers inherited from the parent, which exit would flush a
    // second time.
    _exit(127);
}

child_run run_child(const std::vector<std::string> &argv, const std::string &cwd, const std::string &out_path)
{
    child_run r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, cwd, out_path, -1);
    if (pid < 0)
        return r;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_rss_kib = usage.ru_maxrss;
    return r;
}
