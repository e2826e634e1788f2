#pragma once
// What the files of the emulated backend share: the partition record, the
// open handles, path mapping and the event log. Not for use outside it.
#include "base/holders.h"
#include "platform/emulated/sim_clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

enum sim_kind { SIM_NAND, SIM_NOR, SIM_DATAFLASH, SIM_RAM, SIM_EMMC };

struct sim_oob_range {
    uint32_t offset;
    uint32_t length;
};

// One line of the layout file.
struct sim_part {
    std::string name;        // "mtd4", "mmcblk0p2"
    sim_kind kind = SIM_NOR;
    int type = 0;            // kernel type MEMGETINFO reports
    uint64_t size = 0;
    uint32_t erasesize = 0;  // MTD
    uint32_t writesize = 0;  // MTD
    uint32_t oobsize = 0;    // NAND
    uint32_t sector = 0;     // eMMC
    std::vector<sim_oob_range> oobfree;
    std::vector<uint64_t> bad, erase_fail, write_fail, dirty, bad_on_erase, corrupt;
    bool badblock_unsupported = false;
    bool readonly = false;
    bool fsync_fail = false;   // every flush fails with EIO
    bool oobsel_refuse = true;  // MEMGETOOBSEL fails above 32 ECC bytes (as 6.1 kernels do), else cuts the list
    bool no_oob_layout = false; // a driver without an OOB layout: both layout requests fail
    int memwrite_refusal = 0;  // errno MEMWRITE fails with (ENOTTY, EINVAL), 0: taken
    bool markbad_refuse = false; // MEMSETBADBLOCK fails with EIO
    uint32_t nop = 0;          // NAND programs per page between erases, 0: unlimited
    uint32_t page_us = 0;      // time a NAND page program takes
    uint32_t erase_us = 0;     // time an erase block takes
    uint32_t byte_ns = 0;      // time a NOR or eMMC byte takes to write
    int64_t info_erasesize = -1; // what MEMGETINFO reports instead, -1: the real one
    int64_t info_writesize = -1;
};

inline bool sim_is_mtd(const sim_part &p) { return p.kind != SIM_EMMC; }
inline uint64_t sim_blocks(const sim_part &p) { return p.size / p.erasesize; }
inline uint64_t sim_pages(const sim_part &p) { return p.kind == SIM_NAND ? p.size / p.writesize : 0; }

// Parses layout text; 0, or -EINVAL with the reason ("line 3: ...") in *error.
int sim_parse_layout(const std::string &text, std::vector<sim_part> *parts, std::string *error);
// Every partition of root's layout; 0, -ENOENT, or -EINVAL (the reason
// printed on stderr).
int sim_load_layout(const std::string &root, std::vector<sim_part> *parts);
// Says on standard error, once for each root, that its layout file could not
// be read (err: -errno), naming the folder when that is missing too.
void sim_report_no_layout(const std::string &root, int err);
// The partition called name in root's layout; 0, -ENOENT, or -EINVAL (the
// reason printed on stderr).
int sim_find_part(const std::string &root, const std::string &name, sim_part *part);

std::string sim_current_root();
void sim_set_root_override(const std::string &dir);
std::string sim_data_path(const std::string &root, const sim_part &p);
std::string sim_oob_path(const std::string &root, const sim_part &p);
std::string sim_state_path(const std::string &root, const sim_part &p);
std::string sim_journal_path(const std::string &root, const sim_part &p);
std::string sim_ops_path(const std::string &root);
// Creates missing backing files, extends short ones; fresh erases them all.
int sim_prepare_backing(const std::string &root, const sim_part &p, bool fresh);
int sim_make_dirs(const std::string &path);  // mkdir -p; 0 or -errno

enum sim_place {
    SIM_PLACE_HOST,    // the host's own path
    SIM_PLACE_DEVICE,  // a partition: *where is its name
    SIM_PLACE_PROC,    // below /proc, /sys or /etc/brantle: *where is the path in the tree
};
sim_place sim_map_path(const char *path, std::string *where);

// One line appended to root/events.log; the newline is added.
void sim_log(const std::string &root, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A window onto a backing file, mapped shared where the last access was, so
// that bytes change in place and a process keeps only about a window of a
// partition mapped (and resident) at a time, whatever its size.
struct sim_window {
    int fd = -1;          // the backing file, not owned
    uint64_t length = 0;  // its bytes that belong to the partition
    uint64_t start = 0;   // file offset of map
    unique_map map;
};
// The bytes [off, off + len) of the window's file; nullptr, with errno set,
// when they cannot be mapped. reads_first: the caller reads the bytes
// before it writes them (a program), rather than only writing them.
uint8_t *sim_window_at(sim_window *w, uint64_t off, uint64_t len, bool reads_first);

// What this process knows to be erased on a backing file (sim_erased.cpp).
struct sim_erased;

// An open partition or control file. The descriptor handed out is that of
// the backing file, so descriptors never collide with ordinary files; reads
// go through it, at the handle's own position. An MTD partition is
// programmed in place through shared mappings of its backing files (or by
// writes to them, where its cells are known erased) and erased by writes to
// them: what a process does is in the files at once, even if it ends by
// _exit or a power cut. A handle serves one thread at a time, as a
// descriptor's position does.
struct sim_handle {
    enum what_t { DEVICE, CONTROL } what = DEVICE;
    int fd = -1;
    int access = 0;      // O_RDONLY, O_WRONLY or O_RDWR as opened
    std::string root;    // the tree it belongs to: its events go there
    std::string path;    // as the caller named it
    sim_part part;       // DEVICE
    uint64_t pos = 0;    // DEVICE: where the next read or write goes
    unique_fd oob_fd;    // NAND: the OOB file
    mutable sim_window data; // MTD: the partition's bytes
    mutable sim_window oob;  // NAND: oobsize bytes a page, page order
    unique_map state;    // MTD: a byte a block, then for NAND a byte a page
    unique_map ops;      // the tree's flash-op count (a 64-bit word), if it has one
    mutable sim_busy_clock busy; // when the chip is done with the last operation
    std::shared_ptr<sim_erased> erased; // MTD: shared by the partition's handles in the process
};

inline uint8_t *sim_bytes(const unique_map &m) { return static_cast<uint8_t *>(m.addr); }

// Maps length bytes of fd from offset (a multiple of the page size) shared,
// to change in place, in place of what out held; 0 or a negative errno. A
// length of 0 maps nothing.
int sim_map_file(int fd, uint64_t offset, uint64_t length, unique_map *out);
// Maps root's flash-op count (creating it at 0); 0 or a negative errno.
int sim_map_ops(const std::string &root, unique_map *out);

bool sim_can_read(const sim_handle &h);
bool sim_can_write(const sim_handle &h);
// Sets errno, returns -1: the failure idiom of the calls.
int sim_fail(int err);

int64_t sim_dev_lseek(sim_handle &h, int64_t offset, int whence);
ssize_t sim_dev_read(sim_handle &h, void *buf, size_t len);
ssize_t sim_mtd_write(sim_handle &h, const void *buf, size_t len);
int sim_mtd_ioctl(sim_handle &h, unsigned long request, void *arg);
ssize_t sim_emmc_write(sim_handle &h, const void *buf, size_t len);
int sim_emmc_ioctl(sim_handle &h, unsigned long request, void *arg);

// Whether the erase block holding off is bad: from the layout, or grown bad
// as the state bytes record (block state byte SIM_BLOCK_GROWN_BAD; states
// holds one a block from block 0).
constexpr uint8_t SIM_BLOCK_GROWN_BAD = 1;
bool sim_block_bad(const sim_part &p, const uint8_t *states, uint64_t off);

// Whether [pos, pos + len) holds an offset of the list.
bool sim_hits(const std::vector<uint64_t> &offsets, uint64_t pos, uint64_t len);

// The data a write of [pos, pos + len) stores: buf itself, or, where the
// layout's corrupt offsets fall inside, a copy in *copy with bit 0 of each
// such byte flipped (logged as a fault). The write still reports success.
const void *sim_corrupted(const sim_handle &h, uint64_t pos, const void *buf, size_t len,
                          std::vector<uint8_t> *copy);

// The record of what is known erased on the backing file fd, shared by
// every handle of that file in the process; nullptr when fd cannot be told
// apart from other files (nothing is then known).
std::shared_ptr<sim_erased> sim_erased_share(int fd);
// A backing file was written behind the device's back (a fixture, a file
// rewritten under the process): nothing known erased is trusted any more.
void sim_erased_written_behind();

// The cells of h's partition that are known erased, held under the lock of
// their record for as long as this lives: a change of the cells and the
// update of what is known happen under one hold.
struct sim_known_cells {
    explicit sim_known_cells(const sim_handle &h);
    sim_known_cells(const sim_known_cells &) = delete;
    sim_known_cells &operator=(const sim_known_cells &) = delete;
    ~sim_known_cells();
    // Whether every cell of [pos, pos + len) is known to hold 0xff.
    bool erased(uint64_t pos, uint64_t len) const;
    // The cells of [pos, pos + len) now hold 0xff.
    void now_erased(uint64_t pos, uint64_t len);
    // The cells of [pos, pos + len) changed (or may have): no longer known.
    void now_written(uint64_t pos, uint64_t len);

    sim_erased *record;
    bool trusted = false; // a record whose ranges hold
};

// Flash-changing operations: each is counted, takes the time the layout
// gives it, and may be the one at which the power fails.
enum sim_op { SIM_OP_ERASE, SIM_OP_WRITE, SIM_OP_OOB, SIM_OP_MEMWRITE, SIM_OP_MARKBAD };
// Called when an operation of len bytes is about to take effect.
// True when the power fails at this very operation: the caller lets land
// what lands (nothing, or the first half of a write), then calls
// sim_power_cut.
bool sim_flash_op(const sim_handle &h, sim_op op, uint64_t len);
// A number that stays the same while every flash operation counted in h's
// tree is this process's own: another process's operation on the tree (or
// one of this process on another tree) moves it. False when the tree has no
// count.
bool sim_ops_stamp(const sim_handle &h, uint64_t *stamp);
// BRANTLE_SIM_SIGNAL_AT: counts the event and raises the signal asked for
// when this is the event it names.
enum { SIM_SIGNAL_FLASH_OP = 0, SIM_SIGNAL_OPEN = 1 };
void sim_signal_event(int kind);
// Rolls back every eMMC write of the tree not yet flushed, logs the cut and
// ends the process with SIM_POWER_CUT_STATUS.
[[noreturn]] void sim_power_cut(const sim_handle &h, sim_op op, uint64_t off);
// Whether BRANTLE_SIM_POWER_CUT asks for a cut in this process.
bool sim_power_cut_armed();
// BRANTLE_SIM_POWER_CUT=exit: the power fails as the process ends, after
// its last operation, so that only what it flushed stays.
bool sim_power_cut_at_exit();

// eMMC writes are volatile until flushed, while a power cut is armed: the
// original sectors go into an undo journal beside the backing file first.
int sim_journal_write(const sim_handle &h, uint64_t pos, uint64_t len);
// A flush: the journal is dropped, the writes are on the device.
void sim_journal_flushed(const sim_handle &h);
// A power cut: every journal of this process in root's tree is written back
// over its partition, newest record first, and dropped.
void sim_journal_roll_back(const std::string &root);
