// Where the tree lies, how device paths map into it, and its backing files.
#include "platform/emulated/sim_internal.h"

#include "base/holders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string root_override; // set by the test API; empty: the environment

// An empty dir brings the environment lookup back, since emptiness is what marks the override as
// unset.
void sim_set_root_override(const std::string &dir) { root_override = dir; }

std::string sim_current_root()
{
    if (!root_override.empty())
        return root_override;
    // An empty variable counts as unset, so the tree's paths never start at the host's own "/dev".
    const char *env = getenv("BRANTLE_SIM_ROOT");
    return env && *env ? env : "./brantle-device";
}

std::string sim_data_path(const std::string &root, const sim_part &p)
{
    return root + (sim_is_mtd(p) ? "/dev/" : "/dev/block/") + p.name;
}

std::string sim_oob_path(const std::string &root, const sim_part &p)
{
    return sim_data_path(root, p) + ".oob";
}

std::string sim_state_path(const std::string &root, const sim_part &p)
{
    return sim_data_path(root, p) + ".state";
}

std::string sim_journal_path(const std::string &root, const sim_part &p)
{
    return sim_data_path(root, p) + ".undo";
}

std::string sim_ops_path(const std::string &root) { return root + "/flash_ops"; }

int sim_make_dirs(const std::string &path)
{
    // Each prefix ends just before a slash, parents first; the last component has no slash after
    // it and is left to the mkdir below the loop.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
        std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0755) < 0 && errno != EEXIST)
            return -errno;
    }
    if (::mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
        return -errno;
    return 0;
}

int sim_map_file(int fd, uint64_t offset, uint64_t length, unique_map *out)
{
    // The old mapping goes first, so a window being moved never holds two at once, and after a
    // zero length or an error out holds none.
    out->reset();
    if (length == 0)
        return 0;
    // Only a 32-bit size_t can fail this test; without it the cast below would cut the length
    // silently.
    if (length > SIZE_MAX)
        return -ENOMEM;
    // MAP_SHARED carries stores into the file and to every other process mapping it. The mapping
    // outlives fd, so callers may close it at once. offset must be a multiple of the page size.
    void *at = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
    if (at == MAP_FAILED)
        return -errno;
    out->addr = at;
    out->length = size_t(length);
    return 0;
}

// Grows the file to size with byte; an erased flash reads 0xff, a fresh
// eMMC (byte 0) stays sparse.
static int extend_file(const std::string &path, uint64_t size, unsigned char byte, bool fresh)
{
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) < 0)
        return -errno;
    if (fresh)
        sim_erased_written_behind();
    uint64_t have = uint64_t(st.st_size);
    if (have >= size)
        return 0;
    if (byte == 0)
        return ::ftruncate(fd.get(), off_t(size)) < 0 ? -errno : 0;
    static unsigned char fill[65536];
    memset(fill, byte, sizeof fill);
    while (have < size) {
        size_t n = size - have < sizeof fill ? size_t(size - have) : sizeof fill;
        ssize_t w = ::pwrite(fd.get(), fill, n, off_t(have));
        if (w <= 0)
            return w < 0 ? -errno : -EIO;
        have += uint64_t(w);
    }
    return 0;
}

// A factory bad block carries 0x00 in OOB byte 0 of its first two pages, as
// the chip maker marks it; nothing can erase that.
static int mark_factory_bad(const std::string &root, const sim_part &p)
{
    if (p.bad.empty() || p.oobsize == 0)
        return 0;
    unique_fd fd(::open(sim_oob_path(root, p).c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    for (uint64_t off : p.bad) {
        // Any offset inside the block will do. With 131072-byte blocks and 2048-byte pages, 151552
        // rounds down to 131072, giving pages 64 and 65.
        uint64_t first = (off - off % p.erasesize) / p.writesize;
        // The empty literal written here supplies its terminating NUL as the 0x00 mark. The
        // sim_pages bound keeps the marks from growing the OOB file.
        for (uint64_t page = first; page < first + 2 && page < sim_pages(p); page++)
            if (::pwrite(fd.get(), "", 1, off_t(page * p.oobsize)) != 1)
                return -EIO;
    }
    return 0;
}

// ROOT/fw_env.config: the line with which fw_printenv and fw_setenv read
// and write the environment partition's backing file.
static void note_env_config(const std::string &root, const sim_part &p)
{
    char where[PATH_MAX];
    if (p.name != "mtd3" || !::realpath(sim_data_path(root, p).c_str(), where))
        return;
    std::string line = std::string(where) + " 0x0 0x1000\n", path = root + "/fw_env.config";
    char old[PATH_MAX + 32];
    unique_fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ssize_t n = in.get() >= 0 ? ::read(in.get(), old, sizeof old) : -1;
    if (n == ssize_t(line.size()) && line.compare(0, line.size(), old, size_t(n)) == 0)
        return;
    unique_fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() >= 0 && ::write(out.get(), line.data(), line.size()) < 0) {
        // the device works without it; only the host's tools would miss it
    }
}

int sim_prepare_backing(const std::string &root, const sim_part &p, bool fresh)
{
    std::string data = sim_data_path(root, p);
    if (int err = sim_make_dirs(data.substr(0, data.rfind('/'))))
        return err;
    if (!sim_is_mtd(p)) {
        if (fresh && ::unlink(sim_journal_path(root, p).c_str()) < 0 && errno != ENOENT)
            return -errno;
        return extend_file(data, p.size, 0, fresh);
    }
    if (int err = extend_file(data, p.size, 0xff, fresh))
        return err;
    if (p.kind == SIM_NAND) {
        if (int err = extend_file(sim_oob_path(root, p), sim_pages(p) * p.oobsize, 0xff, fresh))
            return err;
        if (int err = mark_factory_bad(root, p))
            return err;
    }
    if (int err = extend_file(sim_state_path(root, p), sim_blocks(p) + sim_pages(p), 0, fresh))
        return err;
    note_env_config(root, p);
    return 0;
}

// The path made absolute and free of "//", "." and "..", so that no spelling
// of a device path slips through to the host.
static std::string normal_path(const char *path)
{
    std::string in = path;
    if (in.empty() || in[0] != '/') {
        char cwd[4096];
        in = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + in;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < in.size()) {
        size_t end = in.find('/', i);
        if (end == std::string::npos)
            end = in.size();
        std::string part = in.substr(i, end - i);
        // Resolved by text alone, without looking at links; ".." at the root stays there.
        // "/dev//block/../mtd0" becomes "/dev/mtd0".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// The device's folders that the tree holds as files of its own.
static bool in_tree_folder(const std::string &p)
{
    for (std::string folder : {"/proc", "/sys", "/etc/brantle"})
        if (p == folder || p.compare(0, folder.size() + 1, folder + "/") == 0)
            return true;
    return false;
}

sim_place sim_map_path(const char *path, std::string *where)
{
    std::string p = normal_path(path);
    if (p.compare(0, 11, "/dev/block/") == 0) {
        *where = p.substr(11);
        return SIM_PLACE_DEVICE;
    }
    if (p.compare(0, 8, "/dev/mtd") == 0) {
        *where = p.substr(5);
        return SIM_PLACE_DEVICE;
    }
    if (in_tree_folder(p)) {
        *where = sim_current_root() + p;
        return SIM_PLACE_PROC;
    }
    return SIM_PLACE_HOST;
}
