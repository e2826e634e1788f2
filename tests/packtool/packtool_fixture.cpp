/*
 * Supplies the packtool tests with repeatable input data, a search for programs along PATH, and
 * runners for the two executables. The runners work in the fixture's temporary folder, so tests
 * can use plain relative file names.
 */
#include "packtool_fixture.h"

#include <cstdlib>
#include <unistd.h>

std::string firmware_bytes(size_t n)
{
    std::string s;
    uint32_t x = 2024;
    for (int line = 0; s.size() < n; line++) {
        s += "entry " + std::to_string(line) + ": load 0x" + std::to_string(line * 4096) + "\n";
        if (line % 50 == 0)
            s.append(size_t(line % 700), '\0');
        for (int i = 0; i < line % 13; i++) {
            x = x * 1103515245 + 12345;
            s.push_back(char(x >> 16));
        }
    }
    // The last round usually overshoots, so the text is cut to exactly n bytes.
    s.resize(n);
    return s;
}

std::string find_program(const std::string &name)
{
    const char *path = getenv("PATH");
    // getenv() returns null for an unset variable, which a std::string must not be built from.
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // Steps over the colon. For /usr/bin:/bin the entries start at 0 and 9, and the next
        // start, 14, is past the length of 13 and ends the loop.
        at = end + 1;
    }
    return "";
}

run_result PackTool::pack(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {BRANTLE_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path);
}

run_result PackTool::brantle(const std::vector<std::string> &args, const std::string &folder)
{
    std::vector<std::string> argv = {BRANTLE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, folder.empty() ? dir.path : folder);
}

void PackTool::make_image(const std::string &name, const std::vector<std::vector<std::string>> &adds)
{
    // A failed ASSERT leaves only this function, not the calling test, which goes on with an
    // incomplete image unless it checks for the failure itself.
    ASSERT_EQ(pack({"create", name, "--dev-name", "board", "--cid", "0,5,0,200"}).status, 0);
    for (const std::vector<std::string> &a : adds) {
        std::vector<std::string> args = {"add", name};
        args.insert(args.end(), a.begin(), a.end());
        run_result r = pack(args);
        ASSERT_EQ(r.status, 0) << r.out;
    }
}
