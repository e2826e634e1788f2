// The layout file: one partition a line, "name kind key=value...".
#include "platform/emulated/sim_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the layout text into checked sim_part records. sim_load_layout reads the file and passes
// it to sim_parse_layout, which has parse_line fill one partition at a time: the defaults of its
// kind first, then the keys through apply_key, then the geometry check. The value parsers answer
// false for unusable text; parse_line turns that into a reason string, empty when the line is
// fine, and sim_parse_layout puts the line number in front. The MTD requests rely on these checks,
// as they divide by the sizes and index with the OOB ranges.
struct kind_row {
    const char *name;
    sim_kind kind;
    int type;
    uint32_t erasesize, writesize, oobsize;
};

const kind_row kinds[] = {
    {"nand", SIM_NAND, 4, 0x20000, 2048, 64},
    {"nor", SIM_NOR, 3, 0x10000, 1, 0},
    {"dataflash", SIM_DATAFLASH, 6, 0x1000, 1, 0},
    {"ram", SIM_RAM, 8, 0x1000, 1, 0},
    {"emmc", SIM_EMMC, 0, 0, 0, 0},
};

// A number: decimal or 0x hex, with an optional K, M or G suffix.
bool parse_number(const std::string &text, uint64_t *value)
{
    // strtoull accepts a minus sign and wraps the result, so "-1" would become the largest 64-bit
    // value.
    if (text.empty() || text[0] == '-')
        return false;
    char *end = nullptr;
    // An overflow shows only in errno, which strtoull leaves alone on success, so an old value
    // must be cleared first.
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno || end == text.c_str())
        return false;
    int shift = 0;
    switch (*end) {
    case 'K': case 'k': shift = 10; end++; break;
    case 'M': case 'm': shift = 20; end++; break;
    case 'G': case 'g': shift = 30; end++; break;
    default: break;
    }
    // Text after the suffix is refused, as in "12KB", and so is a value whose top bits the shift
    // would lose. "128K" gives 128 << 10 = 131072, or 0x20000.
    if (*end || (shift && v > (~0ULL >> shift)))
        return false;
    *value = v << shift;
    return true;
}

bool parse_u32(const std::string &text, uint32_t *value)
{
    uint64_t v;
    if (!parse_number(text, &v) || v > 0xffffffffULL)
        return false;
    *value = uint32_t(v);
    return true;
}

// The target is signed and wider because get_info takes a negative value as "report the real
// size". A parsed value is never negative, so a given 0 is reported as 0.
bool parse_reported(const std::string &text, int64_t *value)
{
    uint32_t v;
    if (!parse_u32(text, &v))
        return false;
    *value = v;
    return true;
}

// Empty parts are kept: "a,,b" gives three and empty text gives one. The list parsers therefore
// refuse a doubled or trailing comma, since an empty item is no number.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Items are appended, so a key given twice on a line adds to its list, while a repeated single
// value replaces the earlier one.
bool parse_list(const std::string &text, std::vector<uint64_t> *list)
{
    for (const std::string &item : split(text, ',')) {
        uint64_t v;
        if (!parse_number(item, &v))
            return false;
        list->push_back(v);
    }
    return true;
}

bool parse_oobfree(const std::string &text, std::vector<sim_oob_range> *ranges)
{
    for (const std::string &item : split(text, ',')) {
        std::vector<std::string> pair = split(item, ':');
        sim_oob_range r;
        if (pair.size() != 2 || !parse_u32(pair[0], &r.offset) || !parse_u32(pair[1], &r.length))
            return false;
        ranges->push_back(r);
    }
    // get_oobsel copies the ranges into a kernel record with 8 slots. The count includes ranges
    // from an earlier oobfree key on the same line.
    return ranges->size() <= 8;
}

bool parse_flag(const std::string &text, bool *flag)
{
    if (text != "0" && text != "1")
        return false;
    *flag = text == "1";
    return true;
}

// One of two words: yes sets *flag, no clears it.
bool parse_word(const std::string &text, const char *yes, const char *no, bool *flag)
{
    if (text != yes && text != no)
        return false;
    *flag = text == yes;
    return true;
}

// Stores the errno that memwrite_refusal later returns for the request; 0 lets the request go on
// to its other checks.
bool parse_memwrite(const std::string &text, int *refusal)
{
    static const struct { const char *word; int err; } answers[] = {
        {"take", 0}, {"refuse", ENOTTY}, {"invalid", EINVAL}};
    for (const auto &a : answers)
        if (text == a.word) {
            *refusal = a.err;
            return true;
        }
    return false;
}

bool parse_type(const std::string &text, int *type)
{
    uint32_t v;
    // get_info reports the type in a single byte.
    if (!parse_u32(text, &v) || v > 255)
        return false;
    *type = int(v);
    return true;
}

// One key=value; false when the key is unknown or the value unusable.
bool apply_key(sim_part *p, const std::string &key, const std::string &value)
{
    if (key == "size") return parse_number(value, &p->size);
    if (key == "erasesize") return parse_u32(value, &p->erasesize);
    if (key == "writesize") return parse_u32(value, &p->writesize);
    if (key == "oobsize") return parse_u32(value, &p->oobsize);
    if (key == "sector") return parse_u32(value, &p->sector);
    if (key == "type") return parse_type(value, &p->type);
    if (key == "oobfree") return parse_oobfree(value, &p->oobfree);
    if (key == "bad") return parse_list(value, &p->bad);
    if (key == "erase_fail") return parse_list(value, &p->erase_fail);
    if (key == "write_fail") return parse_list(value, &p->write_fail);
    if (key == "dirty") return parse_list(value, &p->dirty);
    if (key == "bad_on_erase") return parse_list(value, &p->bad_on_erase);
    if (key == "corrupt") return parse_list(value, &p->corrupt);
    if (key == "badblock_query") return parse_word(value, "unsupported", "supported", &p->badblock_unsupported);
    if (key == "readonly") return parse_flag(value, &p->readonly);
    if (key == "fsync_fail") return parse_flag(value, &p->fsync_fail);
    if (key == "oobsel") return parse_word(value, "refuse", "cut", &p->oobsel_refuse);
    if (key == "ooblayout") return parse_word(value, "none", "given", &p->no_oob_layout);
    if (key == "memwrite") return parse_memwrite(value, &p->memwrite_refusal);
    if (key == "markbad") return parse_word(value, "refuse", "take", &p->markbad_refuse);
    if (key == "nop") return parse_u32(value, &p->nop);
    if (key == "page_us") return parse_u32(value, &p->page_us);
    if (key == "erase_us") return parse_u32(value, &p->erase_us);
    if (key == "byte_ns") return parse_u32(value, &p->byte_ns);
    if (key == "info_erasesize") return parse_reported(value, &p->info_erasesize);
    if (key == "info_writesize") return parse_reported(value, &p->info_writesize);
    return false;
}

bool name_fits(const sim_part &p)
{
    const char *prefix = sim_is_mtd(p) ? "mtd" : "mmcblk0p";
    size_t n = strlen(prefix);
    // One to four digits must follow the prefix: "mtd0" and "mtd9999" pass, "mtd" and "mtd10000"
    // do not.
    if (p.name.compare(0, n, prefix) != 0 || p.name.size() == n || p.name.size() > n + 4)
        return false;
    return p.name.find_first_not_of("0123456789", n) == std::string::npos;
}

bool offsets_inside(const sim_part &p)
{
    for (const auto *list : {&p.bad, &p.erase_fail, &p.write_fail, &p.dirty, &p.bad_on_erase, &p.corrupt})
        for (uint64_t off : *list)
            if (off >= p.size)
                return false;
    return true;
}

// The geometry must be one a kernel could report; empty when it is.
const char *geometry_fault(const sim_part &p)
{
    if (!name_fits(p))
        return sim_is_mtd(p) ? "MTD names are mtdN" : "eMMC names are mmcblk0pN";
    if (p.size == 0)
        return "size missing";
    if (!offsets_inside(p))
        return "offset beyond the partition";
    if (!sim_is_mtd(p)) {
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 1536 & 1535
        // is 1024. The test against 512 comes first and also keeps a zero sector away from the
        // division.
        if (p.sector < 512 || (p.sector & (p.sector - 1)) || p.size % p.sector)
            return "sector must be a power of two >= 512 dividing size";
        return "";
    }
    // mtd_info_user holds the size in 32 bits, so a partition of exactly 4G is already too large.
    if (p.size > 0xffffffffULL)
        return "MTD size must fit 32 bits";
    // The zero tests must stay in front, as the remainders divide by these values. The nand
    // defaults give 0x20000 / 2048 = 64 whole pages a block.
    if (!p.erasesize || !p.writesize || p.erasesize % p.writesize || p.size % p.erasesize)
        return "size, erasesize and writesize must divide";
    if (p.kind != SIM_NAND && (p.oobsize || !p.oobfree.empty()))
        return "OOB only on nand";
    // The sum is taken in 64 bits, since offset 0xffffffff with length 2 would wrap to 1 in 32
    // bits and pass. get_oobsel indexes a table of oobsize entries with these offsets.
    for (const sim_oob_range &r : p.oobfree)
        if (uint64_t(r.offset) + r.length > p.oobsize)
            return "oobfree beyond oobsize";
    return "";
}

const kind_row *find_kind(const std::string &name)
{
    for (const kind_row &k : kinds)
        if (name == k.name)
            return &k;
    return nullptr;
}

// Must run before the keys are applied, or it would overwrite what the line asked for.
void set_defaults(sim_part *p, const kind_row &k)
{
    p->kind = k.kind;
    p->type = k.type;
    p->erasesize = k.erasesize;
    p->writesize = k.writesize;
    p->oobsize = k.oobsize;
    p->sector = 512;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    // The carriage return counts as a blank, so files with CRLF line ends parse alike. After the
    // last word end is npos, which substr cuts to the line's end and the next search answers with
    // npos.
    while ((i = line.find_first_not_of(" \t\r", i)) != std::string::npos) {
        size_t end = line.find_first_of(" \t\r", i);
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// One line; "" when it was fine, else the reason.
std::string parse_line(const std::vector<std::string> &w, sim_part *p)
{
    // The caller passes at least one word; a name without a kind gets the same message as an
    // unknown kind.
    const kind_row *k = w.size() >= 2 ? find_kind(w[1]) : nullptr;
    if (!k)
        return "kind must be nand, nor, dataflash, ram or emmc";
    p->name = w[0];
    set_defaults(p, *k);
    bool oobfree_given = false;
    for (size_t i = 2; i < w.size(); i++) {
        // The first '=' divides the word. Without one, the test below stops before apply_key is
        // called.
        size_t eq = w[i].find('=');
        std::string key = w[i].substr(0, eq);
        if (eq == std::string::npos || !apply_key(p, key, w[i].substr(eq + 1)))
            return "bad key '" + w[i] + "'";
        oobfree_given |= key == "oobfree";
    }
    // Decided after the loop, because oobsize may come anywhere on the line. The default frees
    // bytes 2 to 39 and leaves 40 to 63, 24 bytes, which get_oobsel lists as ECC. Another oobsize
    // gets no default ranges.
    if (p->kind == SIM_NAND && !oobfree_given && p->oobsize == 64)
        p->oobfree.push_back({2, 38});
    // Checked last, since keys come in any order and the rules compare several of them.
    return geometry_fault(*p);
}

} // namespace

// Appends to *parts, and names already there count as taken. On failure the partitions of earlier
// lines stay in *parts, the faulty one is left out and *error is set; without a fault *error is
// untouched.
int sim_parse_layout(const std::string &text, std::vector<sim_part> *parts, std::string *error)
{
    int line_no = 0;
    for (const std::string &raw : split(text, '\n')) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        line_no++;
        std::vector<std::string> w = words(raw.substr(0, raw.find('#')));
        if (w.empty())
            continue;
        sim_part p;
        std::string fault = parse_line(w, &p);
        // The name is compared only while fault is empty, so a parse error keeps its own message.
        for (const sim_part &other : *parts)
            if (fault.empty() && other.name == p.name)
                fault = "partition named twice";
        if (!fault.empty()) {
            *error = "line " + std::to_string(line_no) + ": " + fault;
            return -EINVAL;
        }
        parts->push_back(p);
    }
    return 0;
}

static int read_text_file(const std::string &path, std::string *text)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text->append(buf, size_t(n));
    // The error is saved before close, which may change errno.
    int err = n < 0 ? -errno : 0;
    ::close(fd);
    return err;
}

// Once for each tree a process looks in: without its layout the tree has no
// partitions, and every device path would fail with nothing said of why.
void sim_report_no_layout(const std::string &root, int err)
{
    static std::set<std::string> reported;
    if (!reported.insert(root).second)
        return;
    std::string path = root + "/layout";
    struct stat st;
    if (err == -ENOENT && ::stat(root.c_str(), &st) < 0)
        fprintf(stderr, "brantle-sim: no device folder %s, so no layout file %s (run it in the "
                        "folder that holds the device folder, or set BRANTLE_SIM_ROOT)\n",
                root.c_str(), path.c_str());
    else if (err == -ENOENT)
        fprintf(stderr, "brantle-sim: no layout file %s in the device folder %s\n", path.c_str(),
                root.c_str());
    else
        fprintf(stderr, "brantle-sim: cannot read the layout file %s,%s\n", path.c_str(), strerror(-err));
}

int sim_load_layout(const std::string &root, std::vector<sim_part> *parts)
{
    std::string path = root + "/layout", text, error;
    if (int err = read_text_file(path, &text)) {
        sim_report_no_layout(root, err);
        return -ENOENT;
    }
    if (sim_parse_layout(text, parts, &error) < 0) {
        fprintf(stderr, "brantle-sim: %s %s\n", path.c_str(), error.c_str());
        return -EINVAL;
    }
    return 0;
}

// Reads and parses the whole layout on each call, so a fault on any line fails the lookup of every
// partition. -ENOENT means an unreadable layout or an unknown name, and *part is written only on
// success.
int sim_find_part(const std::string &root, const std::string &name, sim_part *part)
{
    std::vector<sim_part> parts;
    if (int err = sim_load_layout(root, &parts))
        return err;
    for (const sim_part &p : parts)
        if (p.name == name) {
            *part = p;
            return 0;
        }
    return -ENOENT;
}
