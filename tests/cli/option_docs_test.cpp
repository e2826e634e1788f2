// Every option brantle takes is in its usage text and in brantle(1), with
// its short letter where it has one, and bash completes it.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "cli/command_line.h"
#include "support/run.h"

namespace {

std::string usage_text()
{
    testing::internal::CaptureStdout();
    print_usage();
    return testing::internal::GetCapturedStdout();
}

// roff writes a minus as "\-".
std::string roff(const std::string &text)
{
    std::string s;
    for (char c : text)
        s += c == '-' ? std::string("\\-") : std::string(1, c);
    return s;
}

bool has_letter(const option &o)
{
    return o.val > 0 && o.val < 128 && isalpha(o.val);
}

} // namespace

TEST(OptionDocs, UsageAndManualPageListEveryOption)
{
    const std::string usage = usage_text();
    const std::string page = read_file(std::string(BRANTLE_SOURCE_DIR) + "/man/brantle.1");
    int seen = 0;
    for (const option *o = brantle_long_options(); o->name; o++, seen++) {
        std::string name = std::string("--") + o->name;
        std::string letter = has_letter(*o) ? std::string("-") + char(o->val) : std::string("  ");
        // "-e    --execute         ..." or "      --help            ...".
        std::string row = letter + "    " + name + " ";
        EXPECT_NE(usage.find("\n" + row), std::string::npos) << row << " is not in the usage text";
        std::string entry = has_letter(*o) ? roff(letter) + " \", \" " + roff(name) : ".B " + roff(name);
        EXPECT_NE(page.find(entry), std::string::npos) << entry << " is not in man/brantle.1";
    }
    EXPECT_GT(seen, 20);
}

// The words that bash's completion function offers for the last of words
// (a bash word list), one a line.
static run_result completed(const char *function, const std::string &words)
{
    const std::string script = std::string(BRANTLE_SOURCE_DIR) + "/completion/brantle.bash";
    return run_program({"/bin/bash", "-c",
                        "source \"$0\" && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " +
                            function + " && printf '%s\\n' \"${COMPREPLY[@]}\"",
                        script});
}

// The completion's words for "brantle --", as bash computes them.
TEST(OptionDocs, BashCompletesEveryOption)
{
    run_result r = completed("_brantle", "brantle --");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const option *o = brantle_long_options(); o->name; o++)
        EXPECT_NE(r.out.find(std::string("--") + o->name + "\n"), std::string::npos)
            << "--" << o->name << " is not completed by completion/brantle.bash";
}

// Every command of brantle-pack's usage text ("  create ROM ...") is completed.
TEST(OptionDocs, BashCompletesEveryPackCommand)
{
    run_result usage = run_program({BRANTLE_PACK_EXE, "--help"});
    ASSERT_EQ(usage.status, 0);
    run_result r = completed("_brantle_pack", "brantle-pack ''");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(usage.out);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 4 || line.compare(0, 2, "  ") != 0 || !islower((unsigned char)line[2]))
            continue;
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        commands++;
        EXPECT_NE(r.out.find(name + "\n"), std::string::npos) << name << " is not completed by completion/brantle.bash";
    }
    EXPECT_GT(commands, 4) << usage.out;
}
