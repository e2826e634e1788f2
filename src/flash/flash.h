#pragma once
// The flash device layer: device kinds and geometry, erase with bad-block
// handling, the three device writers and the environment image I/O.
#include <cstdint>

// Device kinds; negative when the query failed.
constexpr int FLASH_T_NAND = 1;  // MTD partition of kernel type 4
constexpr int FLASH_T_NOR = 2;   // any other MTD partition (NOR, DataFlash, RAM...)
constexpr int FLASH_T_EMMC = 7;  // eMMC partition driven as a block device

// Data modes of the writers.
constexpr int WRITE_DATA_RAW = 5;   // plain page data, a short last page allowed
constexpr int WRITE_DATA_OOB = 6;   // page records: page data then OOB bytes
constexpr int WRITE_DATA_BLOCK = 7; // eMMC sectors

// All values in bytes. For eMMC: size is the byte size modulo 2^32, erasesize
// and writesize the logical sector size, oobsize 0.
struct flash_geometry {
    uint32_t size;
    uint32_t erasesize;
    uint32_t writesize;
    uint32_t oobsize;
};

// Both clear the geometry first, so a failure leaves zeros behind.
// FLASH_T_NAND or FLASH_T_NOR; -1 when MEMGETINFO fails.
int mtd_geometry(int fd, flash_geometry *geo);
// FLASH_T_EMMC; -5 when the read-only flag cannot be cleared; -1 when a size query fails.
int mtdblock_geometry(int fd, flash_geometry *geo);
// The same answers without clearing the read-only flag, for a check before
// anything changes: -5 when the flag is set and cannot be cleared.
int mtdblock_check_geometry(int fd, flash_geometry *geo);

// Erases [start, end) one erase block at a time, stepping over bad blocks;
// on other than NAND each erased block is read back. 0 when the whole range
// was erased; -1 when the walk stopped on an error, or when any block failed
// to erase (nothing may be written onto such a partition).
int mtd_erase(int fd, uint32_t start, uint32_t end, int verbose);

// A device writer writes len bytes of data at *offset and advances *offset.
// When sim_fd > 0 the data goes to that file instead, back to back, while
// seeks and queries still use fd. Results:
//   0        all data written
//   negative bad arguments or geometry, an I/O failure (a short write
//            included), or data left over at the end of the partition.
// *offset is stored back on success and when data was left over; on every
// other failure it keeps its value.
using flash_writer = int (*)(int fd, const uint8_t *data, int len, uint64_t *offset,
                             int mode, int verbose, int sim_fd);

// Pages (or page records with OOB bytes) with a bad-block walk; -1 on any failure.
// Its page and OOB buffers are shared by all calls: one stream at a time.
int nand_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int verbose,
               int sim_fd);
// Write units; -22 bad arguments, -5 I/O failure, -14 partition full.
int nor_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int verbose,
              int sim_fd);
// Logical sectors at 64-bit offsets; results as nor_write.
int emmc_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int verbose,
               int sim_fd);

// The writers indexed by device kind; nullptr where no kind is.
extern const flash_writer flash_writers[FLASH_T_EMMC + 1];
// The writer for a device kind, or nullptr for a kind that has none.
flash_writer writer_for_kind(int kind);

// The boot environment image: a little-endian CRC-32 of bytes 4..4095 in
// bytes 0..3, then the data area. Buffers are 4-byte aligned.
constexpr int BOOT_ENV_SIZE = 4096;

// Reads the image: 0; ENV_LOAD_BAD_CRC when its CRC does not match (an
// erased or damaged partition), bytes 4..4095 then come back zero; -14 when
// it cannot be read.
constexpr int ENV_LOAD_BAD_CRC = 1;
int env_flash_load(int fd, uint8_t *image);
// The image as stored, its CRC not looked at: 0, or -14 with the line
// printed when it cannot be read.
int env_flash_read(int fd, uint8_t *image);
// Stamps the CRC into bytes 0..3 and writes the image. 0 or -14, also -14
// when a NAND partition has too few good blocks to hold the whole image, or
// when a NAND block failed to erase (the load would read that block).
int env_flash_save(int fd, uint8_t *image);

// Writes text (no NUL, no newline) into a driver control file opened
// read-write: 0; -5 when it cannot be opened; -14 when the write fails.
int control_file_write(const char *path, const char *text);
// The LED alarm: "/proc/keypad/led_flick", and "/proc/keypad/led" when that fails.
void led_signal();
