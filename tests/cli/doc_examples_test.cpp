// The examples of the README and the manual pages, run in order as a user
// would type them, so that they stay true.
//
// README.md: every line of a ```sh block. Manual pages: every line between
// .nf and .fi in the EXAMPLES section. A line ending in the comment
// "# exit status N" must end with N, any other with 0; one whose comment says
// "# on the device only" is not run; "# shows TEXT" asks for TEXT in its
// standard output. brantle itself (not brantle-sim) never
// runs here with an install or device-control option: such a line must be
// marked, or the test fails without running it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "support/run.h"

namespace {

struct example {
    std::string command;
    int status = 0;
    bool on_device = false;
    std::string shows; // a text the output must hold
    int line = 0;
};

// The marks in a line's trailing comment.
example read_example(const std::string &text, int line)
{
    example e;
    e.command = text;
    e.line = line;
    size_t hash = text.find(" #");
    if (hash == std::string::npos)
        return e;
    std::string comment = text.substr(hash);
    e.on_device = comment.find("on the device only") != std::string::npos;
    size_t at = comment.find("exit status ");
    if (at != std::string::npos)
        e.status = std::stoi(comment.substr(at + 12));
    at = comment.find("shows ");
    if (at != std::string::npos)
        e.shows = comment.substr(at + 6);
    return e;
}

std::vector<example> markdown_examples(const std::string &text)
{
    std::vector<example> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    for (int n = 1; std::getline(in, line); n++) {
        if (line.rfind("```", 0) == 0)
            inside = !inside && line == "```sh";
        else if (inside && !line.empty() && line[0] != '#')
            out.push_back(read_example(line, n));
    }
    return out;
}

// roff as the examples use it: "\-" is a minus, "\e" a backslash.
std::string unroff(const std::string &line)
{
    std::string s;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
            s += line[i + 1] == '-' ? '-' : '\\';
            i++;
        } else {
            s += line[i];
        }
    }
    return s;
}

std::vector<example> man_examples(const std::string &text)
{
    std::vector<example> out;
    std::istringstream in(text);
    std::string line;
    bool section = false, inside = false;
    for (int n = 1; std::getline(in, line); n++) {
        if (line.rfind(".SH", 0) == 0)
            section = line.find("EXAMPLES") != std::string::npos;
        else if (section && line == ".nf")
            inside = true;
        else if (section && line == ".fi")
            inside = false;
        else if (inside && !line.empty() && line[0] != '.')
            out.push_back(read_example(unroff(line), n));
    }
    return out;
}

// Whether a command runs brantle (the device build) with an option that
// installs or touches the device: -e, -k, -q, -r, also inside a cluster.
bool touches_the_device(const std::string &command)
{
    std::istringstream words(command);
    std::string w;
    bool in_brantle = false;
    while (words >> w) {
        if (w == "#")
            break;
        if (w == "brantle")
            in_brantle = true;
        else if (w == ";" || w == "|" || w == "&&" || w == "||")
            in_brantle = false;
        else if (in_brantle && (w == "--execute" || w == "--kill" || w == "--standalone" || w == "--reboot"))
            return true;
        else if (in_brantle && w.size() > 1 && w[0] == '-' && w[1] != '-' &&
                 w.find_first_of("ekqr") != std::string::npos)
            return true;
    }
    return false;
}

// The emulated device of brantle-sim, as the README lays it out.
const char DEVICE_LAYOUT[] =
    "mtd3        nor        size=0x40000 erasesize=0x10000 writesize=1\n"
    "mtd4        nand       size=0x800000 erasesize=0x20000 writesize=2048 oobsize=64 oobfree=2:38 "
    "bad=0x40000,0x60000\n"
    "mmcblk0p2   emmc       size=0x4000000 sector=512\n";

// Stand-ins for the files the examples start from: a kernel that
// compresses, a root file system, a boot loader with long runs; and the
// emulated device in its default folder.
void write_inputs(const temp_dir &dir)
{
    std::filesystem::create_directory(dir.file("brantle-device"));
    write_file(dir.file("brantle-device/layout"), DEVICE_LAYOUT);
    std::string kernel, rootfs, loader;
    for (int i = 0; i < 20000; i++)
        kernel += "kernel line " + std::to_string(i) + "\n";
    for (int i = 0; i < 3000; i++)
        rootfs += "/usr/lib/file" + std::to_string(i * 7919 % 10007) + "\n";
    for (int i = 0; i < 64; i++)
        loader += std::string(100, char(i)) + "boot" + std::to_string(i);
    write_file(dir.file("zImage"), kernel);
    write_file(dir.file("rootfs.img"), rootfs);
    write_file(dir.file("u-boot.bin"), loader);
}

// Runs the examples of one document in order in a fresh folder.
void run_examples(const std::string &document, const std::vector<example> &examples)
{
    SCOPED_TRACE(document);
    ASSERT_FALSE(examples.empty()) << "no examples found: the markers above have changed";
    temp_dir dir;
    write_inputs(dir);
    std::filesystem::create_directory(dir.file("bin"));
    for (auto [name, target] : {std::pair{"brantle", BRANTLE_EXE}, std::pair{"brantle-sim", BRANTLE_SIM_EXE},
                                std::pair{"brantle-pack", BRANTLE_PACK_EXE}})
        std::filesystem::create_symlink(target, dir.file("bin/") + name);
    const char *path = getenv("PATH");
    std::string env_path = "PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin");
    for (const example &e : examples) {
        std::string where = document + ":" + std::to_string(e.line) + ": " + e.command;
        if (e.on_device)
            continue;
        if (touches_the_device(e.command)) {
            ADD_FAILURE() << where << "\nruns brantle on this machine's devices: mark it '# on the device only'"
                          << " or use brantle-sim";
            continue;
        }
        run_result r = run_program({"/bin/sh", "-c", e.command}, dir.path, {env_path});
        EXPECT_EQ(r.status, e.status) << where << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(e.shows), std::string::npos) << where << "\ndoes not show " << e.shows << "\n" << r.out;
    }
}

std::string source_file(const char *name)
{
    return read_file(std::string(BRANTLE_SOURCE_DIR) + "/" + name);
}

} // namespace

TEST(DocExamples, Readme)
{
    run_examples("README.md", markdown_examples(source_file("README.md")));
}

TEST(DocExamples, ManualPages)
{
    for (const char *page : {"man/brantle.1", "man/brantle-pack.1", "man/brantle-sim.1"})
        run_examples(page, man_examples(source_file(page)));
}

TEST(DocExamples, TheMarksAreRead)
{
    const std::string readme = "```\nnot run\n```\ntext\n```sh\nbrantle -I a.rom\n# a comment\n"
                               "brantle -x a.rom    # exit status 2\nbrantle -q a.rom   # on the device only\n"
                               "cat f    # shows a=1\n```\n";
    std::vector<example> e = markdown_examples(readme);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].command, "brantle -I a.rom");
    EXPECT_EQ(e[0].shows, "");
    EXPECT_EQ(e[1].status, 2);
    EXPECT_TRUE(e[2].on_device);
    EXPECT_EQ(e[2].line, 9);
    EXPECT_EQ(e[3].shows, "a=1");
    EXPECT_EQ(e[3].status, 0);

    const std::string page = ".SH OPTIONS\n.nf\nnot run\n.fi\n.SH EXAMPLES\ntext\n.nf\nbrantle \\-i x \\-f crc\n.fi\n";
    std::vector<example> m = man_examples(page);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].command, "brantle -i x -f crc");

    struct {
        const char *command;
        bool device;
    } cases[] = {
        {"brantle -e fw.rom", true},          {"brantle -Vq fw.rom", true},
        {"brantle --reboot -I fw.rom", true}, {"brantle -I fw.rom -k", true},
        {"brantle-sim -e fw.rom -m", false},  {"brantle -i fw.rom -f crc", false},
        {"brantle -x fw.rom -g", false},      {"cd out && brantle -I ../fw.rom", false},
        {"brantle-pack add fw.rom k --type nor --id 1", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(touches_the_device(c.command), c.device) << c.command;
}
