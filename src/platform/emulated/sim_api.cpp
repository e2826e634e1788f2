// The test API: building trees and looking behind the device's back.
#include "platform/emulated/sim.h"
#include "platform/emulated/sim_internal.h"

#include "base/holders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Builds a device tree in a directory, then reads or changes its backing files directly, bypassing
// the positions and access modes of open handles. The current root ties the helpers together:
// sim_create or sim_use_root selects it, and later calls resolve partitions, control files and the
// log against it. Functions returning int give 0 or a negative errno, while the string readers
// return an empty result on failure, so an unknown partition and an unreadable file look the same.
void sim_use_root(const std::string &dir) { sim_set_root_override(dir); }
std::string sim_root() { return sim_current_root(); }

static int write_whole(const std::string &path, const std::string &bytes, int flags)
{
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
    if (fd.get() < 0)
        return -errno;
    // Empty bytes still succeed, since a write of 0 bytes returns 0; this is how the empty log and
    // control files come into being.
    if (::write(fd.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return -EIO;
    return 0;
}

int sim_create(const std::string &dir, const std::string &layout)
{
    std::vector<sim_part> parts;
    std::string error;
    // Parsing comes before any change on disk, so a bad layout leaves an existing tree as it was.
    if (sim_parse_layout(layout, &parts, &error) < 0) {
        fprintf(stderr, "brantle-sim: layout %s\n", error.c_str());
        return -EINVAL;
    }
    if (int err = sim_make_dirs(dir + "/proc"))
        return err;
    if (int err = write_whole(dir + "/layout", layout, O_TRUNC))
        return err;
    if (int err = write_whole(dir + "/events.log", "", O_TRUNC))
        return err;
    // Eight zero bytes start the 64-bit operation count that sim_map_ops maps.
    if (int err = write_whole(sim_ops_path(dir), std::string(sizeof(uint64_t), '\0'), O_TRUNC))
        return err;
    // Passing true erases old backing files, so a tree rebuilt in the same directory inherits no
    // data or grown bad blocks.
    for (const sim_part &p : parts)
        if (int err = sim_prepare_backing(dir, p, true))
            return err;
    // Switching last keeps the previous root current when a step above fails.
    sim_use_root(dir);
    return 0;
}

int sim_put_file(const std::string &relative, const std::string &bytes)
{
    std::string path = sim_current_root() + "/" + relative;
    // The joined path contains at least the slash after the root, so rfind finds one. For
    // "proc/7/cmdline" this creates proc/7 below the root.
    if (int err = sim_make_dirs(path.substr(0, path.rfind('/'))))
        return err;
    return write_whole(path, bytes, O_TRUNC);
}

int sim_add_process(int pid, const std::vector<std::string> &args)
{
    std::string cmdline;
    // Each argument keeps its own terminating NUL, as in Linux's /proc: {"a", "bc"} becomes 5
    // bytes.
    for (const std::string &a : args)
        cmdline += a + '\0';
    return sim_put_file("proc/" + std::to_string(pid) + "/cmdline", cmdline);
}

int sim_add_keypad()
{
    // Existence is what counts here: open_control fails without the file, and text written through
    // a handle goes to the log.
    for (const char *name : {"watchdog", "lcd_bklight", "led_flick", "led"})
        if (int err = sim_put_file(std::string("proc/keypad/") + name, ""))
            return err;
    return 0;
}

int sim_add_dsplink(bool with_reset)
{
    for (const char *name : {"bklight", "rstsw", "rsthw", "reset"}) {
        // Converting to std::string compares the text; == on two char pointers would compare
        // addresses.
        if (!with_reset && std::string(name) == "reset")
            continue;
        if (int err = sim_put_file(std::string("proc/dsplink/") + name, ""))
            return err;
    }
    return 0;
}

static std::string read_range(const std::string &path, uint64_t offset, uint64_t length)
{
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string out;
    if (fd.get() < 0)
        return out;
    // The full length is allocated first, then cut to what pread delivered, so a range crossing
    // the end of the file comes back shorter.
    out.resize(size_t(length));
    ssize_t n = ::pread(fd.get(), out.data(), out.size(), off_t(offset));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

static bool find(const std::string &name, sim_part *p)
{
    return sim_find_part(sim_current_root(), name, p) == 0;
}

std::string sim_read(const std::string &part, uint64_t offset, uint64_t length)
{
    sim_part p;
    if (!find(part, &p))
        return "";
    return read_range(sim_data_path(sim_current_root(), p), offset, length);
}

std::string sim_read_oob(const std::string &part, uint64_t offset, uint32_t pages)
{
    sim_part p;
    if (!find(part, &p) || p.kind != SIM_NAND)
        return "";
    // Dividing first rounds down to a page number: with 2048-byte pages and 64 OOB bytes, offset
    // 4096 is page 2, at OOB byte 128.
    uint64_t at = offset / p.writesize * p.oobsize;
    return read_range(sim_oob_path(sim_current_root(), p), at, uint64_t(pages) * p.oobsize);
}

int sim_poke(const std::string &part, uint64_t offset, const std::string &bytes)
{
    sim_part p;
    std::string root = sim_current_root();
    if (!find(part, &p))
        return -ENOENT;
    if (int err = sim_prepare_backing(root, p, false))
        return err;
    unique_fd fd(::open(sim_data_path(root, p).c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    sim_erased_written_behind();
    if (::pwrite(fd.get(), bytes.data(), bytes.size(), off_t(offset)) != ssize_t(bytes.size()))
        return -EIO;
    return 0;
}

bool sim_block_is_bad(const std::string &part, uint64_t offset)
{
    sim_part p;
    if (!find(part, &p) || !sim_is_mtd(p) || offset >= p.size)
        return false;
    std::string states = read_range(sim_state_path(sim_current_root(), p), 0, sim_blocks(p));
    // A missing or short state file is padded with zeros, so unrecorded blocks count as not grown
    // bad and the lookup stays inside the buffer.
    states.resize(size_t(sim_blocks(p)), '\0');
    return sim_block_bad(p, reinterpret_cast<const uint8_t *>(states.data()), offset);
}

std::vector<std::string> sim_events()
{
    std::string text = read_range(sim_current_root() + "/events.log", 0, 1 << 24);
    std::vector<std::string> lines;
    size_t start = 0, end;
    // Only text ended by a newline becomes an event; sim_log ends its lines with one.
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> sim_violations()
{
    std::vector<std::string> out;
    for (const std::string &line : sim_events())
        if (line.compare(0, 10, "violation ") == 0)
            out.push_back(line);
    return out;
}

void sim_clear_events()
{
    write_whole(sim_current_root() + "/events.log", "", O_TRUNC);
}
