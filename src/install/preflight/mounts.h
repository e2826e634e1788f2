#pragma once
// Whether a partition is in use by the running system: a file system
// mounted from it (by its device node, a JFFS2 on the MTD, the root file
// system's own device) in /proc/self/mountinfo, or the MTD attached to UBI
// in /sys/class/ubi. Writing under either corrupts it while it runs.
#include <cstddef>
#include <string>

// One mountinfo line, its escapes (\040 and the like) decoded.
struct mount_entry {
    std::string device;      // major:minor
    std::string mount_point;
    std::string fstype;
    std::string source;
};

// Parses one line of /proc/self/mountinfo: false for a line that is not one.
bool parse_mountinfo_line(const std::string &line, mount_entry *m);

// True, with what holds it in why ("/dev/mtd4 is mounted on /data"), when
// MTD partition n (mtd true) or eMMC partition mmcblk0pn is in use. Tables
// that cannot be read (no /proc or /sys in a chroot) count as empty.
bool partition_in_use(bool mtd, int n, const char *path, char *why, size_t size);
