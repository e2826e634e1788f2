// Open descriptors of the emulated device: partitions, control files, and
// the host's ordinary files, which pass straight through.
#include "platform/emulated/sim_internal.h"
#include "platform/platform.h"

#include "base/holders.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Each handle stays where it is while others come and go, and the table
// has a lock: a writer thread may use one descriptor while the main thread
// opens or closes another.
static std::vector<std::unique_ptr<sim_handle>> handles;
static std::mutex handles_lock;

static sim_handle *handle_of(int fd)
{
    std::lock_guard<std::mutex> hold(handles_lock);
    for (auto &h : handles)
        if (h->fd == fd)
            return h.get();
    return nullptr;
}

static int add_handle(std::unique_ptr<sim_handle> h)
{
    std::lock_guard<std::mutex> hold(handles_lock);
    int fd = h->fd;
    handles.push_back(std::move(h));
    return fd;
}

int sim_fail(int err)
{
    errno = err;
    return -1;
}

bool sim_can_read(const sim_handle &h) { return h.access != O_WRONLY; }
bool sim_can_write(const sim_handle &h) { return h.access != O_RDONLY; }

// The MTD partition's state bytes mapped whole, its data and OOB bytes
// through windows, to change in place.
static int map_mtd(sim_handle *h)
{
    const sim_part &p = h->part;
    h->data.fd = h->fd;
    h->data.length = p.size;
    h->erased = sim_erased_share(h->fd);
    if (p.kind == SIM_NAND) {
        h->oob_fd.reset(::open(sim_oob_path(h->root, p).c_str(), O_RDWR | O_CLOEXEC));
        if (h->oob_fd.get() < 0)
            return -errno;
        h->oob.fd = h->oob_fd.get();
        h->oob.length = sim_pages(p) * p.oobsize;
    }
    unique_fd state(::open(sim_state_path(h->root, p).c_str(), O_RDWR | O_CLOEXEC));
    if (state.get() < 0)
        return -errno;
    return sim_map_file(state.get(), 0, sim_blocks(p) + sim_pages(p), &h->state);
}

static int open_device(const char *path, const std::string &name, int flags)
{
    auto h = std::make_unique<sim_handle>();
    h->root = sim_current_root();
    if (int err = sim_find_part(h->root, name, &h->part))
        return sim_fail(-err);
    sim_signal_event(SIM_SIGNAL_OPEN);
    if (int err = sim_prepare_backing(h->root, h->part, false))
        return sim_fail(-err);
    unique_fd data(::open(sim_data_path(h->root, h->part).c_str(), O_RDWR | O_CLOEXEC));
    if (data.get() < 0)
        return -1;
    h->fd = data.get();
    if (int err = sim_is_mtd(h->part) ? map_mtd(h.get()) : 0)
        return sim_fail(-err);
    if (sim_map_ops(h->root, &h->ops) < 0) {
        // a tree that cannot count still works as a device
    }
    h->access = flags & O_ACCMODE;
    h->path = path;
    data.release();
    if (flags & O_DIRECT) // reads that bypass the page cache: what a read-back must see
        sim_log(h->root, "open %s O_DIRECT", name.c_str());
    return add_handle(std::move(h));
}

// A control file answers where the tree has one; the driver behind it only
// sees the texts, so the file itself never changes.
static int open_control(const char *path, const std::string &where, int flags)
{
    struct stat st;
    if (::stat(where.c_str(), &st) < 0)
        return -1;
    if (S_ISDIR(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY)
        return sim_fail(EISDIR);
    auto h = std::make_unique<sim_handle>();
    h->what = sim_handle::CONTROL;
    h->root = sim_current_root();
    h->path = path;
    h->access = flags & O_ACCMODE;
    h->fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
    if (h->fd < 0)
        return -1;
    return add_handle(std::move(h));
}

int plat_open(const char *path, int flags, int mode)
{
    std::string where;
    switch (sim_map_path(path, &where)) {
    case SIM_PLACE_DEVICE:
        return open_device(path, where, flags);
    case SIM_PLACE_PROC:
        return open_control(path, where, flags);
    case SIM_PLACE_HOST:
        break;
    }
    return ::open(path, flags, mode);
}

int plat_close(int fd)
{
    std::lock_guard<std::mutex> hold(handles_lock);
    for (size_t i = 0; i < handles.size(); i++) {
        if (handles[i]->fd != fd)
            continue;
        handles.erase(handles.begin() + long(i));
        break;
    }
    return ::close(fd);
}

int64_t plat_lseek(int fd, int64_t offset, int whence)
{
    sim_handle *h = handle_of(fd);
    if (h && h->what == sim_handle::DEVICE)
        return sim_dev_lseek(*h, offset, whence);
    return ::lseek(fd, off_t(offset), whence);
}

ssize_t plat_read(int fd, void *buf, size_t len)
{
    sim_handle *h = handle_of(fd);
    if (h && !sim_can_read(*h))
        return sim_fail(EBADF);
    if (h && h->what == sim_handle::DEVICE)
        return sim_dev_read(*h, buf, len);
    return ::read(fd, buf, len);
}

// A control-file write is one line of the log: the text as the driver got it.
static ssize_t write_control(const sim_handle &h, const void *buf, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    std::string text;
    for (size_t i = 0; i < len && text.size() < 900; i++) {
        char hex[8];
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\')
            text += char(p[i]);
        else {
            snprintf(hex, sizeof hex, "\\x%02x", p[i]);
            text += hex;
        }
    }
    sim_log(h.root, "write %s %s", h.path.c_str(), text.c_str());
    return ssize_t(len);
}

ssize_t plat_write(int fd, const void *buf, size_t len)
{
    sim_handle *h = handle_of(fd);
    if (!h)
        return ::write(fd, buf, len);
    if (!sim_can_write(*h))
        return sim_fail(EBADF);
    if (h->what == sim_handle::CONTROL)
        return write_control(*h, buf, len);
    if (sim_is_mtd(h->part))
        return sim_mtd_write(*h, buf, len);
    return sim_emmc_write(*h, buf, len);
}

// A flush of a partition is one line of the log; the tree's backing files
// need none of their own.
int plat_fsync(int fd)
{
    sim_handle *h = handle_of(fd);
    if (!h)
        return ::fsync(fd);
    if (h->what != sim_handle::DEVICE)
        return 0;
    sim_log(h->root, "fsync %s", h->part.name.c_str());
    if (h->part.fsync_fail) {
        sim_log(h->root, "fault %s fsync_fail", h->part.name.c_str());
        return sim_fail(EIO);
    }
    if (!sim_is_mtd(h->part))
        sim_journal_flushed(*h);
    return 0;
}

int plat_ioctl(int fd, unsigned long request, void *arg)
{
    sim_handle *h = handle_of(fd);
    if (!h || h->what != sim_handle::DEVICE)
        return sim_fail(ENOTTY);
    if (sim_is_mtd(h->part))
        return sim_mtd_ioctl(*h, request, arg);
    return sim_emmc_ioctl(*h, request, arg);
}
