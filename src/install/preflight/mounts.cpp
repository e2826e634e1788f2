#include "install/preflight/mounts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr size_t TABLE_MAX = 1u << 20;

struct errno_kept {
    int saved = errno;
    ~errno_kept() { errno = saved; }
};
constexpr int MTDBLOCK_MAJOR = 31;
constexpr int MMC_MAJOR = 179;
constexpr int MMC_MINORS = 8; // the kernel's default; mmcblk0pN beyond has an extended major

// A small text file of the running system, through the platform.
std::string read_table(const char *path)
{
    std::string text;
    plat_fd fd(plat_open(path, O_RDONLY));
    if (fd.get() < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while (text.size() < TABLE_MAX && (n = plat_read(fd.get(), buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    return text;
}

// The kernel writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        const char *p = field.c_str() + i;
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' &&
            p[3] <= '7') {
            out += char((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            i += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// The number after prefix when text is prefix and decimal digits only.
bool number_after(const std::string &text, const char *prefix, int *n)
{
    size_t len = strlen(prefix);
    if (text.compare(0, len, prefix) != 0 || text.size() == len || text.size() > len + 9)
        return false;
    for (size_t i = len; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    *n = atoi(text.c_str() + len);
    return true;
}

// The UBI device a UBIFS source names: ubiX:vol, ubiX_Y, /dev/ubiX_Y, ubi:vol (ubi0).
bool ubi_of_source(const std::string &source, int *ubi)
{
    std::string s = source.compare(0, 5, "/dev/") == 0 ? source.substr(5) : source;
    if (s.compare(0, 4, "ubi:") == 0) {
        *ubi = 0;
        return true;
    }
    size_t end = s.find_first_of(":_!");
    return end != std::string::npos && number_after(s.substr(0, end), "ubi", ubi);
}

// mtd_num of every attached UBI device ubiX, by X.
struct ubi_attachments {
    std::vector<std::pair<int, int>> ubi_mtd;
};

void note_ubi(const char *name, void *ctx)
{
    int ubi = 0;
    if (!number_after(name, "ubi", &ubi))
        return; // ubi_ctrl, version, and the volumes ubiX_Y
    char path[96];
    snprintf(path, sizeof path, "/sys/class/ubi/%s/mtd_num", name);
    std::string text = read_table(path);
    if (!text.empty())
        static_cast<ubi_attachments *>(ctx)->ubi_mtd.push_back({ubi, atoi(text.c_str())});
}

int ubi_mtd(const ubi_attachments *a, int ubi)
{
    for (const auto &p : a->ubi_mtd)
        if (p.first == ubi)
            return p.second;
    return -1;
}

// The minor number of a mountinfo major:minor with the given major.
bool minor_of(const std::string &device, int major, int *minor)
{
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%d:", major);
    return number_after(device, prefix, minor);
}

// By node (/dev/mtdblockN, as JFFS2 takes mtdN too), by device number (the
// root file system shows as /dev/root), or a UBIFS on the UBI device the
// MTD is attached to.
bool mtd_source(const mount_entry &m, const ubi_attachments *a, int n)
{
    int k = -1;
    if (number_after(m.source, "/dev/mtdblock", &k) || number_after(m.source, "/dev/mtd", &k) ||
        number_after(m.source, "mtd", &k) || minor_of(m.device, MTDBLOCK_MAJOR, &k))
        return k == n;
    int ubi = -1;
    return m.fstype == "ubifs" && ubi_of_source(m.source, &ubi) && ubi_mtd(a, ubi) == n;
}

bool emmc_source(const mount_entry &m, int n)
{
    int k = -1;
    if (number_after(m.source, "/dev/mmcblk0p", &k) || number_after(m.source, "/dev/block/mmcblk0p", &k))
        return k == n;
    return n < MMC_MINORS && minor_of(m.device, MMC_MAJOR, &k) && k == n;
}

} // namespace

bool parse_mountinfo_line(const std::string &line, mount_entry *m)
{
    std::vector<std::string> f = split(line);
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-")
        sep++;
    if (f.size() < 7 || sep + 2 >= f.size())
        return false;
    *m = {f[2], unescape(f[4]), unescape(f[sep + 1]), unescape(f[sep + 2])};
    return true;
}

bool partition_in_use(bool mtd, int n, const char *path, char *why, size_t size)
{
    errno_kept kept; // a table that is not there is no failure of a later call
    ubi_attachments ubi;
    if (mtd)
        plat_list_dir("/sys/class/ubi", note_ubi, &ubi);
    std::string table = read_table("/proc/self/mountinfo");
    for (size_t at = 0; at < table.size();) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos)
            end = table.size();
        mount_entry m;
        if (parse_mountinfo_line(table.substr(at, end - at), &m) &&
            (mtd ? mtd_source(m, &ubi, n) : emmc_source(m, n))) {
            snprintf(why, size, "%s is mounted on %s", path, m.mount_point.c_str());
            return true;
        }
        at = end + 1;
    }
    for (const auto &p : ubi.ubi_mtd)
        if (mtd && p.second == n) {
            snprintf(why, size, "%s is attached to ubi%d", path, p.first);
            return true;
        }
    return false;
}
