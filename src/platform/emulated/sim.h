#pragma once
// The emulated device: a device tree in a directory stands in for the MTD and
// eMMC partitions, the keypad and DSP control files and /proc of the device.
// It is a test instrument first: every call checks the rules real flash
// enforces and logs each breach, so a test can assert there was none.
//
// The tree (ROOT is BRANTLE_SIM_ROOT, default ./brantle-device, or what
// sim_use_root / sim_create set; it is looked up afresh on every call):
//
//   ROOT/layout                partitions, one a line (below)
//   ROOT/dev/mtdN              data of MTD partition mtdN
//   ROOT/dev/mtdN.oob          NAND only: oobsize bytes per page, page order
//   ROOT/dev/mtdN.state        bookkeeping: one byte per erase block (grown
//                              bad), then for NAND one byte per page (data /
//                              OOB programmed since the last erase)
//   ROOT/dev/block/mmcblk0pN   data of eMMC partition mmcblk0pN (sparse)
//   ROOT/proc/...              "/proc": numeric folders with a cmdline file,
//                              keypad/ and dsplink/ with their control files
//   ROOT/events.log            what the device saw, one line each (below)
//
// Missing backing files are created when a partition is opened: MTD data and
// OOB erased (0xff), eMMC sparse, so a fresh eMMC partition reads as zeros. A
// backing file shorter than its partition is extended the same way, so a test
// may place the first bytes of a partition by hand.
//
// Paths: "/dev/mtd*" and "/dev/block/*" name partitions of the layout (one
// that is not there fails to open with ENOENT); "/proc" and below map to
// ROOT/proc (a missing file fails with ENOENT); every other path is the
// host's own, and its descriptors behave as ordinary files (the MTD and
// block requests fail on them with ENOTTY, as the kernel answers).
//
// Layout file: "name kind key=value...", '#' starts a comment. Numbers are
// decimal or 0x hex, with an optional K, M or G suffix (binary). Lists are
// comma-separated offsets.
//
//   # name      kind       keys
//   mtd3        nor        size=0x40000 erasesize=0x10000 writesize=1
//   mtd4        nand       size=0x800000 erasesize=0x20000 writesize=2048 oobsize=64 oobfree=2:38 bad=0x40000,0x60000
//   mtd9        dataflash  size=0x20000 erasesize=0x1000 writesize=1
//   mtd7        ram        size=0x10000 erasesize=0x1000
//   mmcblk0p2   emmc       size=0x4000000 sector=512
//
//   kind          nand (kernel type 4), nor (3), dataflash (6), ram (8: no
//                 erase needed, writes overwrite), emmc; MTD names are mtdN,
//                 eMMC names mmcblk0pN
//   size          partition size, required (eMMC may exceed 4 GiB)
//   erasesize     default 0x20000 nand, 0x10000 nor, 0x1000 dataflash/ram
//   writesize     default 2048 nand, 1 otherwise
//   oobsize       nand only, default 64
//   oobfree       OFF:LEN[,OFF:LEN...], up to 8 pairs; default 2:38 when
//                 oobsize is 64, else none
//   type=N        kernel type MEMGETINFO reports (the rules follow the kind)
//   sector        eMMC logical sector size, default 512
//   bad           erase blocks that are bad from the start
//   erase_fail    MEMERASE of the block holding OFF fails with EIO
//   write_fail    a write whose bytes include OFF fails with EIO
//   dirty         erasing the block holding OFF leaves the 32-bit word at
//                 OFF (rounded down to 4) 0x00000000
//   bad_on_erase  the block holding OFF erases, then reports bad
//   badblock_query=unsupported   MEMGETBADBLOCK fails with EOPNOTSUPP
//   readonly=1    eMMC: BLKROSET fails with EACCES and writes with EPERM
//   fsync_fail=1  every plat_fsync of the partition fails with EIO after
//                 its writes succeeded: the late I/O error of a block device
//
// Flash rules, checked on every call:
//   - NAND, NOR and DataFlash programming only clears bits (new = old AND
//     data); asking for a 1 over a 0 is logged as a violation (the data
//     comes out corrupt, as on real flash). RAM and eMMC overwrite.
//   - NAND: a write must start on a page and be whole pages (EINVAL); the
//     data of a page, and its OOB, are programmed once between erases (the
//     second program fails with EIO).
//   - A write or OOB write into a bad block fails with EIO; so does an erase
//     of one. MEMERASE takes erase-block aligned start and length (EINVAL
//     otherwise) and may span blocks; it sets data and OOB to 0xff.
//   - Reads and writes stop at the partition's end (a write at the end:
//     ENOSPC); seeks beyond it fail with EINVAL.
//
// events.log lines, in the order they happened:
//   write /proc/keypad/watchdog 0     a control-file write with its text
//                                     (bytes outside printable ASCII and
//                                     '\' as \xNN)
//   kill 123 15                       plat_kill(pid, signal); nothing is
//                                     signalled; SIGKILL removes proc/123
//   sync | sleep 1 | usleep 500000    plat_sync, plat_sleep, plat_usleep
//                                     (the sleeps return at once)
//   fsync mmcblk0p2                   plat_fsync of a partition (MTD too)
//   fault mtd4 erase_fail 0x40000     an injected fault fired (erase_fail,
//                                     write_fail, dirty, bad_on_erase)
//   fault mmcblk0p2 fsync_fail        a flush failed as the layout asked
//   violation mtd4 <what> 0x800       a flash rule was broken: "unaligned
//                                     write", "page programmed twice", "oob
//                                     programmed twice", "write into bad
//                                     block", "oob write into bad block",
//                                     "erase of bad block", "program raises
//                                     bits"
#include <cstdint>
#include <string>
#include <vector>

// Makes a fresh tree in dir from the layout text: dir/layout, dev/ with
// erased backing files, an empty proc/ and events.log; points the backend at
// dir. 0, or a negative errno (-EINVAL, with the reason on stderr, for a bad
// layout). Existing backing files of the layout's partitions are erased anew.
int sim_create(const std::string &dir, const std::string &layout);
// Points the backend at dir; "" goes back to BRANTLE_SIM_ROOT.
void sim_use_root(const std::string &dir);
// The tree in use now.
std::string sim_root();

// Files in the tree, by path below ROOT ("proc/keypad/led"); folders are made
// as needed. 0 or a negative errno.
int sim_put_file(const std::string &relative, const std::string &bytes);
// proc/<pid>/cmdline with the arguments, each ending in a zero byte.
int sim_add_process(int pid, const std::vector<std::string> &args);
// proc/keypad/{watchdog,lcd_bklight,led_flick,led}.
int sim_add_keypad();
// proc/dsplink/{bklight,rstsw,rsthw}, and reset when with_reset.
int sim_add_dsplink(bool with_reset = true);

// Backing bytes of a partition, read behind the rules ("" when missing).
std::string sim_read(const std::string &part, uint64_t offset, uint64_t length);
// The OOB areas of pages pages from the page holding offset (NAND).
std::string sim_read_oob(const std::string &part, uint64_t offset, uint32_t pages = 1);
// Places bytes on a partition behind the rules (fixtures); 0 or -errno.
int sim_poke(const std::string &part, uint64_t offset, const std::string &bytes);
// Whether the erase block holding offset is bad now (from the start or grown).
bool sim_block_is_bad(const std::string &part, uint64_t offset);

// events.log as lines, without their newlines.
std::vector<std::string> sim_events();
// Only the "violation ..." lines.
std::vector<std::string> sim_violations();
void sim_clear_events();
