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
//                              OOB programmed since the last erase, and in
//                              bits 2..7 how often the page was programmed)
//   ROOT/dev/block/mmcblk0pN   data of eMMC partition mmcblk0pN (sparse)
//   ROOT/dev/block/mmcblk0pN.undo  while a power cut is armed: the original
//                              sectors under writes not yet flushed
//   ROOT/flash_ops             the count of flash-changing operations, a
//                              64-bit word in the host's byte order (below)
//   ROOT/proc/...              "/proc": numeric folders with a cmdline file,
//                              keypad/ and dsplink/ with their control files,
//                              self/mountinfo when a test mounts something
//   ROOT/sys/...               "/sys": class/ubi/ubiN/mtd_num for attached UBI
//   ROOT/etc/brantle/...       "/etc/brantle": the device's own configuration,
//                              trusted keys in keys/ and the board file
//   ROOT/events.log            what the device saw, one line each (below)
//
// MTD partitions are programmed in place through shared mappings of their
// backing files (about 1 MiB of data and of OOB bytes mapped at a time) and
// erased by writes to them, so every operation is in the files as it
// returns, also when the process then ends by _exit, a power cut or a
// crash; reads go through the files.
//
// Missing backing files are created when a partition is opened: MTD data and
// OOB erased (0xff), eMMC sparse, so a fresh eMMC partition reads as zeros. A
// backing file shorter than its partition is extended the same way, so a test
// may place the first bytes of a partition by hand.
//
// Paths: "/dev/mtd*" and "/dev/block/*" name partitions of the layout (one
// that is not there fails to open with ENOENT); "/proc", "/sys" and
// "/etc/brantle" and below map to the same folders in ROOT (a missing file
// fails with ENOENT), read only; every other path is the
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
//   oobsize       nand only, default 64; 0 for a chip without OOB bytes
//   oobfree       OFF:LEN[,OFF:LEN...], up to 8 pairs; default 2:38 when
//                 oobsize is 64, else none
//   type=N        kernel type MEMGETINFO reports (the rules follow the kind)
//   info_erasesize=N, info_writesize=N   what MEMGETINFO reports instead of
//                 the real units (a driver's nonsense, 0 above all); the
//                 rules follow the real ones
//   sector        eMMC logical sector size, default 512
//   bad           erase blocks that are bad from the start (factory bad:
//                 0x00 in OOB byte 0 of their first two pages)
//   erase_fail    MEMERASE of the block holding OFF fails with EIO
//   write_fail    a write whose bytes include OFF fails with EIO
//   dirty         erasing the block holding OFF leaves the 32-bit word at
//                 OFF (rounded down to 4) 0x00000000
//   bad_on_erase  the block holding OFF erases, then reports bad
//   corrupt       a data write whose bytes include OFF succeeds, but the
//                 byte at OFF is stored with bit 0 flipped (silent
//                 corruption: only a read-back catches it)
//   badblock_query=unsupported   MEMGETBADBLOCK fails with EOPNOTSUPP
//   readonly=1    eMMC: BLKROGET reports the read-only flag set, BLKROSET
//                 fails with EACCES (whatever its value) and writes with EPERM
//   fsync_fail=1  every plat_fsync of the partition fails with EIO after
//                 its writes succeeded: the late I/O error of a block device
//                 (the writes stay unflushed, see power cuts below)
//   oobsel=cut    NAND: with more than 32 ECC bytes per page MEMGETOOBSEL
//                 cuts the ECC list at 32; by default (oobsel=refuse) it
//                 fails with EINVAL, as the 6.1 kernels answer (the kernel
//                 machine's 4096+224 chip shows it)
//   ooblayout=none  NAND: a driver without an OOB layout: MEMGETOOBSEL and
//                 ECCGETLAYOUT fail with EOPNOTSUPP; default ooblayout=given
//   memwrite=refuse | memwrite=invalid   MEMWRITE fails with ENOTTY (a
//                 kernel without it) or EINVAL; default memwrite=take
//   markbad=refuse  NAND: MEMSETBADBLOCK of a good block fails with EIO (the
//                 marker cannot be written); default markbad=take
//   nop=N         NAND: programs allowed per page between erases (default
//                 unlimited); each data write, OOB write or MEMWRITE of a
//                 page is one program
//   page_us=N     NAND: each page program (data, OOB or MEMWRITE, and a
//                 bad-block mark) really takes N microseconds
//   erase_us=N    each erase block of an erase takes N microseconds
//   byte_ns=N     NOR, DataFlash, RAM and eMMC writes take N nanoseconds a
//                 byte. The three timing keys default to 0 and are not logged.
//                 The chip of an open descriptor is busy until a deadline on
//                 the monotonic clock, which each operation moves on by its
//                 time; the call returns once the deadline has passed. The
//                 caller's time between operations counts, a sleep's
//                 oversleep does not (it is taken off the next wait), so
//                 flashing takes the sum of the operations' times and the
//                 caller's own work.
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
// MTD requests beyond the basic ones, as a 6.1 kernel answers them:
//   MEMGETOOBSEL   NAND only (EOPNOTSUPP otherwise); the layout's free pairs,
//                  then {oobsize, 0} where the table has room
//   ECCGETLAYOUT   the same free pairs, their byte count in oobavail, and up
//                  to 64 ECC positions; refused as MEMGETOOBSEL is, but not
//                  for more than 32 ECC bytes (it cuts its list at 64)
//   MEMWRITE       NAND only (EOPNOTSUPP otherwise), modes MTD_OPS_PLACE_OOB
//                  and MTD_OPS_RAW (AUTO_OOB: EOPNOTSUPP): whole pages from a
//                  page start and up to oobsize OOB bytes a page, placed from
//                  OOB byte 0; each page is programmed once, data and OOB
//                  together; the rules of a data write and an OOB write hold
//   MEMSETBADBLOCK NAND only (EOPNOTSUPP otherwise, and with
//                  badblock_query=unsupported); needs a writable descriptor
//                  (EPERM); the block turns bad for good (kept in the state
//                  file), with 0x00 in OOB byte 0 of its first two pages
//
// Flash-changing operations are an erase request, a write, an OOB write, a
// MEMWRITE and a bad-block mark onto any partition, counted once each when
// they pass the checks above and take effect. ROOT/flash_ops holds their
// running count for the tree (sim_create sets it to 0; every process adds
// its own through a mapping of the file, so that a count survives _exit
// and power cuts; sim_flash_ops reads it; a count an older tree holds as
// decimal text goes on from its value).
//
// Power cuts: with BRANTLE_SIM_POWER_CUT=N in the environment, the device
// loses power at the N-th flash-changing operation of the process: that
// operation takes no effect, except a write (data, OOB or MEMWRITE), of
// which the first half of the bytes lands (of a MEMWRITE: half its data,
// none of its OOB bytes); then every eMMC write this process has not yet
// flushed is rolled back, a "power cut" line is logged and the process ends
// at once with status SIM_POWER_CUT_STATUS, leaving the backing files as
// they are. eMMC writes count as on the device only after a successful
// plat_fsync of the partition; while a cut is armed the original sectors of
// every write wait in ROOT/dev/block/NAME.undo until then (disk, not memory:
// an install of hundreds of MiB keeps the emulator small). Writes of a
// process without a cut armed count as flushed, and so do those an earlier
// process left unflushed: only the process that loses power loses its own
// unflushed writes. BRANTLE_SIM_POWER_CUT=exit makes the power fail as the
// process ends, after its last operation: every operation takes effect, the
// process keeps its own exit status, and only its unflushed eMMC writes are
// lost (with a "power cut at exit" line when there were any).
//
// A file changed under a running process: with BRANTLE_SIM_REWRITE_AT=N,
// BRANTLE_SIM_REWRITE_FROM=SOURCE and BRANTLE_SIM_REWRITE_TO=FILE in the
// environment, just before the N-th flash-changing operation of the process
// takes effect the bytes of SOURCE are written over FILE in place (the same
// file, so a descriptor the process holds reads the new bytes), and a
// "rewrite FILE" line is logged.
//
// Signals: BRANTLE_SIM_SIGNAL_AT=N raises SIGTERM in the process as its
// N-th flash-changing operation begins (the operation then completes);
// "N:SIG" raises signal number SIG instead, and "open:N" or "open:N:SIG"
// does it at the N-th opening of a partition.
//
// The clock: BRANTLE_SIM_CLOCK_MS_PER_OP=N makes plat_monotonic_ns read N ms
// for each flash-changing operation of the process so far, and nothing
// else, so that what goes by the clock runs the same way every time.
//
// Phase marks: with BRANTLE_SIM_PHASES set (to anything but ""), every
// plat_phase_mark notes "phase NAME + NS" at a phase's start and
// "phase NAME - NS" at its end, NS on the monotonic clock, and writes the
// lines to standard error in one go when the outermost phase ends, for a
// benchmark to split a run into its phases.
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
//   open mmcblk0p2 O_DIRECT           a partition opened with O_DIRECT
//   blkroset mmcblk0p2 0              BLKROSET with its value, also when
//                                     the layout's readonly=1 refuses it
//   fault mtd4 erase_fail 0x40000     an injected fault fired (erase_fail,
//                                     write_fail, dirty, bad_on_erase,
//                                     corrupt)
//   fault mmcblk0p2 fsync_fail        a flush failed as the layout asked
//   fault mtd3 markbad 0x20000        a bad-block mark failed (markbad=refuse)
//   markbad mtd3 0x20000              MEMSETBADBLOCK marked the block bad
//   power cut mtd4 write 0x20000      the power failed at this operation
//                                     (erase, write, oob write, memwrite,
//                                     markbad) and its offset
//   power cut at exit                 the power failed as the process ended,
//                                     taking its unflushed eMMC writes
//   violation mtd4 <what> 0x800       a flash rule was broken: "unaligned
//                                     write", "page programmed twice", "oob
//                                     programmed twice", "write into bad
//                                     block", "oob write into bad block",
//                                     "erase of bad block", "program raises
//                                     bits", "page programmed beyond nop"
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

// The tree's count of flash-changing operations so far (ROOT/flash_ops).
uint64_t sim_flash_ops();

// The exit status of a process whose device lost power (BRANTLE_SIM_POWER_CUT).
constexpr int SIM_POWER_CUT_STATUS = 99;
