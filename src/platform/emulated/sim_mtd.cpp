// MTD partitions: programming, erase and the MEM* requests, with the rules
// of real flash checked on every call.
#include "platform/emulated/sim_internal.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

namespace {

constexpr uint8_t PAGE_DATA = 1;       // page state: data programmed since erase
constexpr uint8_t PAGE_OOB = 2;        // page state: OOB programmed since erase
constexpr uint8_t PAGE_PROGRAM = 4;    // page state, bits 2..7: programs since erase
constexpr uint8_t PAGE_PROGRAMS_MAX = 63;

void violation(const sim_handle &h, const char *what, uint64_t off)
{
    sim_log(h.root, "violation %s %s 0x%llx", h.part.name.c_str(), what, (unsigned long long)off);
}

void fault(const sim_handle &h, const char *which, uint64_t off)
{
    sim_log(h.root, "fault %s %s 0x%llx", h.part.name.c_str(), which, (unsigned long long)off);
}

uint64_t block_start(const sim_part &p, uint64_t off) { return off - off % p.erasesize; }
// The end of the erase block holding the byte before off.
uint64_t block_end(const sim_part &p, uint64_t off) { return block_start(p, off + p.erasesize - 1); }

// The erase block holding off is left to the mapped path: only data writes
// keep what is known erased up to date; others (OOB, marks) drop it.
void forget_block(const sim_handle &h, uint64_t off)
{
    sim_known_cells(h).now_written(block_start(h.part, off), h.part.erasesize);
}

// len bytes of buf into fd at off; 0, or -1 with errno set.
int write_file(int fd, const void *buf, size_t len, uint64_t off)
{
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    for (size_t done = 0; done < len;) {
        ssize_t w = ::pwrite(fd, in + done, len - done, off_t(off + done));
        if (w <= 0)
            return sim_fail(w < 0 ? errno : EIO);
        done += size_t(w);
    }
    return 0;
}

bool block_bad(const sim_handle &h, uint64_t off) { return sim_block_bad(h.part, sim_bytes(h.state), off); }

// The first bad block that [pos, pos + len) touches, or -1.
int64_t first_bad_block(const sim_handle &h, uint64_t pos, uint64_t len)
{
    for (uint64_t b = block_start(h.part, pos); b < pos + len; b += h.part.erasesize)
        if (block_bad(h, b))
            return int64_t(b);
    return -1;
}

// Whether cells are programmed (read, then written) or only set.
enum cell_use { SET, PROGRAM };

// The data bytes [pos, pos + len) in place; nullptr (errno set) when they
// cannot be mapped.
uint8_t *cells_at(const sim_handle &h, uint64_t pos, uint64_t len, cell_use use)
{
    return sim_window_at(&h.data, pos, len, use == PROGRAM);
}

// len OOB bytes from the start of the OOB area of the page holding pos.
uint8_t *oob_cells_at(const sim_handle &h, uint64_t pos, uint64_t len, cell_use use)
{
    return sim_window_at(&h.oob, pos / h.part.writesize * h.part.oobsize, len, use == PROGRAM);
}

// The state bytes of the NAND pages from the one holding pos on.
uint8_t *page_states(const sim_handle &h, uint64_t pos)
{
    return sim_bytes(h.state) + sim_blocks(h.part) + pos / h.part.writesize;
}

// The number of pages that [pos, pos + len) covers.
uint64_t pages_of(const sim_part &p, uint64_t pos, uint64_t len)
{
    return (pos + len + p.writesize - 1) / p.writesize - pos / p.writesize;
}

// One program of each page that [pos, pos + len) covers: its state gets
// bits and one more program, and a page programmed more often than the
// chip's NOP allows is a violation.
void mark_pages(const sim_handle &h, uint64_t pos, uint64_t len, uint8_t bits)
{
    if (len == 0)
        return;
    uint8_t *states = page_states(h, pos);
    uint64_t first = pos / h.part.writesize, count = pages_of(h.part, pos, len);
    for (uint64_t i = 0; i < count; i++) {
        uint8_t programs = states[i] / PAGE_PROGRAM;
        if (programs < PAGE_PROGRAMS_MAX)
            programs++;
        if (h.part.nop && programs > h.part.nop)
            violation(h, "page programmed beyond nop", (first + i) * h.part.writesize);
        states[i] = uint8_t((states[i] & (PAGE_DATA | PAGE_OOB)) | bits | programs * PAGE_PROGRAM);
    }
}

// Flash programming only clears bits (cells AND data); RAM overwrites. The
// result is the index of the first byte that asked for a 1 over a 0, len
// when none. In runs that stay in the cache, each one pass the compiler can
// vectorise: an erase block is programmed in one call. A raised bit still
// shows after the AND (d & ~(c & d) is d & ~c), so the rare search for the
// first one runs over the programmed cells.
size_t program(const sim_handle &h, uint8_t *cells, const void *data, size_t len)
{
    constexpr size_t RUN = 4096;
    const uint8_t *in = static_cast<const uint8_t *>(data);
    if (h.part.kind == SIM_RAM) {
        memcpy(cells, in, len);
        return len;
    }
    size_t raised = len;
    for (size_t at = 0; at < len; at += RUN) {
        size_t n = len - at < RUN ? len - at : RUN;
        uint8_t *__restrict c = cells + at;
        const uint8_t *__restrict d = in + at;
        uint8_t raises = 0;
        for (size_t i = 0; i < n; i++) {
            uint8_t programmed = c[i] & d[i];
            raises |= d[i] & ~programmed;
            c[i] = programmed;
        }
        for (size_t i = 0; raises && raised == len; i++)
            if (d[i] & ~c[i])
                raised = at + i;
    }
    return raised;
}

// Programs the data cells of [pos, pos + len), as the layout's corruption
// lets them be.
void program_cells(const sim_handle &h, uint8_t *cells, uint64_t pos, const void *buf, size_t len)
{
    std::vector<uint8_t> copy;
    size_t raised = program(h, cells, sim_corrupted(h, pos, buf, len, &copy), len);
    if (raised < len)
        violation(h, "program raises bits", pos + raised);
}

// One program of the NAND page at page: len OOB bytes into its OOB cells
// (none for 0), and the page's state gets bits.
void program_page(const sim_handle &h, uint64_t page, uint8_t *cells, const uint8_t *oob,
                  uint32_t len, uint8_t bits)
{
    size_t raised = len ? program(h, cells, oob, len) : 0;
    mark_pages(h, page, 1, bits);
    if (raised < len)
        violation(h, "program raises bits", page);
}

// A data write: on NAND, one program of each page it covers.
void program_data(const sim_handle &h, uint8_t *cells, uint64_t pos, const void *buf, size_t len)
{
    program_cells(h, cells, pos, buf, len);
    if (h.part.kind == SIM_NAND)
        mark_pages(h, pos, len, PAGE_DATA);
}

// A data write onto cells known erased: they take the data itself (as the
// layout's corruption lets it be), in one write of the file; no bit can be
// raised over 0xff.
int program_erased(const sim_handle &h, uint64_t pos, const void *buf, size_t len)
{
    std::vector<uint8_t> copy;
    if (write_file(h.fd, sim_corrupted(h, pos, buf, len, &copy), len, pos) < 0)
        return -1;
    if (h.part.kind == SIM_NAND)
        mark_pages(h, pos, len, PAGE_DATA);
    return 0;
}

// A data write of [pos, pos + len) lands, with what is known erased kept in
// step: onto known erased cells through the file, elsewhere through the
// mapped cells (mapped here when the caller did not map them). 0 or -1.
int store_data(const sim_handle &h, uint8_t *cells, uint64_t pos, const void *buf, size_t len)
{
    sim_known_cells known(h);
    bool erased = known.erased(pos, len);
    known.now_written(pos, len);
    if (erased)
        return program_erased(h, pos, buf, len);
    if (!cells && !(cells = cells_at(h, pos, len, PROGRAM)))
        return -1;
    program_data(h, cells, pos, buf, len);
    return 0;
}

// Why a data write of [pos, pos + len) must fail: 0 when it may go ahead.
int write_refusal(const sim_handle &h, uint64_t pos, uint64_t len)
{
    const sim_part &p = h.part;
    if (p.kind == SIM_NAND && (pos % p.writesize || len % p.writesize)) {
        violation(h, "unaligned write", pos);
        return EINVAL;
    }
    if (int64_t bad = first_bad_block(h, pos, len); bad >= 0) {
        violation(h, "write into bad block", uint64_t(bad));
        return EIO;
    }
    for (uint64_t off : p.write_fail)
        if (sim_hits({off}, pos, len)) {
            fault(h, "write_fail", off);
            return EIO;
        }
    if (p.kind == SIM_NAND) {
        const uint8_t *states = page_states(h, pos);
        for (uint64_t i = 0; i < pages_of(p, pos, len); i++)
            if (states[i] & PAGE_DATA) {
                violation(h, "page programmed twice", pos + i * p.writesize);
                return EIO;
            }
    }
    return 0;
}

// Sets len bytes of fd from off to 0xff. An erase only writes, so it goes
// through the file: through a window each page would be made writable for
// the erase, and once more for the program that follows. The bytes written
// start on a page, as the tool's buffers do (see io_alloc).
int erase_cells(int fd, uint64_t off, uint64_t len)
{
    static const struct alignas(4096) erased_bytes {
        uint8_t bytes[65536];
        erased_bytes() { memset(bytes, 0xff, sizeof bytes); }
    } erased;
    for (uint64_t done = 0; done < len;) {
        size_t n = len - done < sizeof erased.bytes ? size_t(len - done) : sizeof erased.bytes;
        if (write_file(fd, erased.bytes, n, off + done) < 0)
            return -1;
        done += n;
    }
    return 0;
}

// Erases the block at start: data and OOB bytes 0xff, page states cleared.
int erase_block(const sim_handle &h, uint64_t start, sim_known_cells &known)
{
    const sim_part &p = h.part;
    if (block_bad(h, start)) {
        violation(h, "erase of bad block", start);
        return sim_fail(EIO);
    }
    if (sim_hits(p.erase_fail, start, p.erasesize)) {
        fault(h, "erase_fail", start);
        return sim_fail(EIO);
    }
    known.now_written(start, p.erasesize); // until every cell is erased
    if (erase_cells(h.fd, start, p.erasesize) < 0)
        return -1;
    known.now_erased(start, p.erasesize);
    if (p.kind == SIM_NAND) {
        uint64_t pages = p.erasesize / p.writesize;
        if (erase_cells(h.oob_fd.get(), start / p.writesize * p.oobsize, pages * p.oobsize) < 0)
            return -1;
        memset(page_states(h, start), 0, pages);
    }
    for (uint64_t off : p.dirty)
        if (sim_hits({off}, start, p.erasesize)) {
            static const uint8_t zero_word[4] = {0, 0, 0, 0};
            fault(h, "dirty", off & ~uint64_t(3));
            known.now_written(off & ~uint64_t(3), 4);
            if (::pwrite(h.fd, zero_word, 4, off_t(off & ~uint64_t(3))) != 4)
                return sim_fail(EIO);
        }
    if (sim_hits(p.bad_on_erase, start, p.erasesize)) {
        fault(h, "bad_on_erase", start);
        sim_bytes(h.state)[start / p.erasesize] = SIM_BLOCK_GROWN_BAD;
    }
    return 0;
}

int erase_request(const sim_handle &h, const erase_info_user *e)
{
    const sim_part &p = h.part;
    if (!sim_can_write(h))
        return sim_fail(EPERM);
    if (e->start % p.erasesize || e->length % p.erasesize ||
        uint64_t(e->start) + e->length > p.size)
        return sim_fail(EINVAL);
    if (sim_flash_op(h, SIM_OP_ERASE, e->length))
        sim_power_cut(h, SIM_OP_ERASE, e->start);
    sim_known_cells known(h);
    for (uint64_t b = e->start; b < uint64_t(e->start) + e->length; b += p.erasesize)
        if (erase_block(h, b, known) < 0)
            return -1;
    return 0;
}

int get_info(const sim_handle &h, mtd_info_user *info)
{
    static const uint32_t caps[] = {MTD_CAP_NANDFLASH, MTD_CAP_NORFLASH, MTD_CAP_NORFLASH, MTD_CAP_RAM};
    memset(info, 0, sizeof *info);
    info->type = uint8_t(h.part.type);
    info->flags = caps[h.part.kind];
    info->size = uint32_t(h.part.size);
    info->erasesize = h.part.info_erasesize < 0 ? h.part.erasesize : uint32_t(h.part.info_erasesize);
    info->writesize = h.part.info_writesize < 0 ? h.part.writesize : uint32_t(h.part.info_writesize);
    info->oobsize = h.part.oobsize;
    return 0;
}

int get_bad_block(const sim_handle &h, const long long *offset)
{
    if (h.part.badblock_unsupported)
        return sim_fail(EOPNOTSUPP);
    if (*offset < 0 || uint64_t(*offset) >= h.part.size)
        return sim_fail(EINVAL);
    return block_bad(h, uint64_t(*offset)) ? 1 : 0;
}

// The free regions as the layout gives them, closed by {oobsize, 0} where
// there is room, as the kernel's large-page layout closes them; the other
// bytes from byte 2 on hold the ECC. Both layout requests report these.
struct oob_layout {
    uint32_t free[8][2] = {};
    std::vector<uint32_t> ecc;
};

oob_layout layout_of(const sim_part &p)
{
    oob_layout l;
    std::vector<bool> is_free(p.oobsize, false);
    size_t i = 0;
    for (; i < p.oobfree.size(); i++) {
        l.free[i][0] = p.oobfree[i].offset;
        l.free[i][1] = p.oobfree[i].length;
        for (uint32_t b = 0; b < p.oobfree[i].length; b++)
            is_free[p.oobfree[i].offset + b] = true;
    }
    if (i < 8)
        l.free[i][0] = p.oobsize;
    for (uint32_t b = 2; b < p.oobsize; b++)
        if (!is_free[b])
            l.ecc.push_back(b);
    return l;
}

// Why a layout request must fail: a partition that is not NAND, or a
// driver without an OOB layout.
int layout_refusal(const sim_part &p)
{
    return p.kind != SIM_NAND || p.no_oob_layout ? EOPNOTSUPP : 0;
}

// MEMGETOOBSEL. Its record has room for 32 ECC positions: newer kernels
// cut the list there, older ones refuse the request.
int get_oobsel(const sim_handle &h, nand_oobinfo *answer)
{
    const sim_part &p = h.part;
    if (int err = layout_refusal(p))
        return sim_fail(err);
    oob_layout l = layout_of(p);
    if (l.ecc.size() > 32 && p.oobsel_refuse)
        return sim_fail(EINVAL);
    nand_oobinfo sel = {};
    sel.useecc = MTD_NANDECC_AUTOPLACE;
    memcpy(sel.oobfree, l.free, sizeof sel.oobfree);
    for (size_t i = 0; i < l.ecc.size() && i < 32; i++)
        sel.eccpos[sel.eccbytes++] = l.ecc[i];
    *answer = sel;
    return 0;
}

// ECCGETLAYOUT: the same layout with room for 64 ECC positions (the list
// cut there), and the free bytes counted; answered where MEMGETOOBSEL is
// refused for its 32.
int get_ecclayout(const sim_handle &h, nand_ecclayout_user *answer)
{
    const sim_part &p = h.part;
    if (int err = layout_refusal(p))
        return sim_fail(err);
    oob_layout l = layout_of(p);
    nand_ecclayout_user lay = {};
    for (size_t i = 0; i < l.ecc.size() && i < MTD_MAX_ECCPOS_ENTRIES; i++)
        lay.eccpos[lay.eccbytes++] = l.ecc[i];
    for (int i = 0; i < MTD_MAX_OOBFREE_ENTRIES; i++) {
        lay.oobfree[i].offset = l.free[i][0];
        lay.oobfree[i].length = l.free[i][1];
        lay.oobavail += l.free[i][1];
    }
    *answer = lay;
    return 0;
}

// Why an OOB request must be refused (0 when it may go ahead): an offset
// past the partition or a length past the page's OOB area, or no buffer.
// page and within tell where it lands.
int oob_refusal(const sim_part &p, const mtd_oob_buf *buf, uint64_t *page, uint64_t *within)
{
    *within = buf->start % p.writesize;
    *page = buf->start - *within;
    if (buf->start >= p.size || *within + buf->length > p.oobsize)
        return EINVAL;
    return buf->ptr ? 0 : EFAULT;
}

int write_oob(const sim_handle &h, mtd_oob_buf *buf)
{
    const sim_part &p = h.part;
    if (p.kind != SIM_NAND)
        return sim_fail(EOPNOTSUPP);
    if (!sim_can_write(h))
        return sim_fail(EPERM);
    uint64_t page, within;
    if (int err = oob_refusal(p, buf, &page, &within))
        return sim_fail(err);
    if (block_bad(h, page)) {
        violation(h, "oob write into bad block", block_start(p, page));
        return sim_fail(EIO);
    }
    if (*page_states(h, page) & PAGE_OOB) {
        violation(h, "oob programmed twice", page);
        return sim_fail(EIO);
    }
    uint8_t *cells = oob_cells_at(h, page, p.oobsize, PROGRAM);
    if (!cells)
        return -1;
    bool cut = sim_flash_op(h, SIM_OP_OOB, buf->length);
    uint32_t lands = cut ? buf->length / 2 : buf->length;
    forget_block(h, page);
    program_page(h, page, cells + within, buf->ptr, lands, PAGE_OOB);
    if (cut)
        sim_power_cut(h, SIM_OP_OOB, buf->start);
    return 0;
}

// Why a MEMWRITE must fail: an errno, or 0 when it may go ahead.
int memwrite_refusal(const sim_handle &h, const mtd_write_req *req)
{
    const sim_part &p = h.part;
    if (p.kind != SIM_NAND)
        return EOPNOTSUPP;
    if (p.memwrite_refusal)
        return p.memwrite_refusal;
    if (!sim_can_write(h))
        return EPERM;
    if (req->mode != MTD_OPS_PLACE_OOB && req->mode != MTD_OPS_RAW)
        return EOPNOTSUPP;
    uint64_t pos = req->start, len = req->len;
    if (pos % p.writesize || len % p.writesize || len == 0 || pos >= p.size || len > p.size - pos ||
        req->ooblen > len / p.writesize * p.oobsize)
        return EINVAL;
    if (!req->usr_data || (req->ooblen && !req->usr_oob))
        return EFAULT;
    if (int err = write_refusal(h, pos, len))
        return err;
    const uint8_t *states = page_states(h, pos);
    for (uint64_t i = 0; i * p.oobsize < req->ooblen; i++)
        if (states[i] & PAGE_OOB) {
            violation(h, "oob programmed twice", pos + i * p.writesize);
            return EIO;
        }
    return 0;
}

// How many OOB bytes the i-th page of a MEMWRITE gets: oobsize a page from
// the first, fewer or none at the end of the request's OOB bytes.
uint32_t memwrite_oob_of_page(const sim_part &p, const mtd_write_req *req, uint64_t i)
{
    uint64_t at = i * p.oobsize;
    if (at >= req->ooblen)
        return 0;
    return req->ooblen - at < p.oobsize ? uint32_t(req->ooblen - at) : p.oobsize;
}

// MEMWRITE: pages of data and their OOB bytes in one program each. The OOB
// bytes are placed as given (MTD_OPS_PLACE_OOB, or RAW); AUTO_OOB is not
// modelled.
int write_request(const sim_handle &h, const mtd_write_req *req)
{
    const sim_part &p = h.part;
    if (int err = memwrite_refusal(h, req))
        return sim_fail(err);
    const auto *oob = reinterpret_cast<const uint8_t *>(uintptr_t(req->usr_oob));
    uint8_t *cells = cells_at(h, req->start, req->len, PROGRAM);
    uint8_t *oob_cells = oob_cells_at(h, req->start, req->len / p.writesize * p.oobsize, PROGRAM);
    if (!cells || !oob_cells)
        return -1;
    bool cut = sim_flash_op(h, SIM_OP_MEMWRITE, req->len);
    uint64_t lands = cut ? req->len / 2 : req->len; // a cut lands no OOB bytes
    sim_known_cells known(h); // blocks with OOB bytes are left to the mapped path
    uint64_t first = block_start(p, req->start);
    known.now_written(first, block_end(p, req->start + req->len) - first);
    program_cells(h, cells, req->start, reinterpret_cast<const uint8_t *>(uintptr_t(req->usr_data)), lands);
    for (uint64_t i = 0; i * p.writesize < lands; i++) {
        uint64_t page = req->start + i * p.writesize;
        uint32_t oob_len = cut ? 0 : memwrite_oob_of_page(p, req, i);
        program_page(h, page, oob_cells + i * p.oobsize, oob + i * p.oobsize, oob_len,
                     uint8_t(PAGE_DATA | (oob_len ? PAGE_OOB : 0)));
    }
    if (cut)
        sim_power_cut(h, SIM_OP_MEMWRITE, req->start);
    return 0;
}

// MEMSETBADBLOCK: the block turns bad for good, with the marker a kernel
// writes (0x00 in OOB byte 0 of its first two pages).
int set_bad_block(const sim_handle &h, const long long *offset)
{
    const sim_part &p = h.part;
    if (p.kind != SIM_NAND || p.badblock_unsupported)
        return sim_fail(EOPNOTSUPP);
    if (!sim_can_write(h))
        return sim_fail(EPERM);
    if (*offset < 0 || uint64_t(*offset) >= p.size)
        return sim_fail(EINVAL);
    uint64_t block = block_start(p, uint64_t(*offset));
    if (block_bad(h, block))
        return 0;
    if (p.markbad_refuse) {
        fault(h, "markbad", block);
        return sim_fail(EIO);
    }
    uint64_t marked = block / p.writesize + 2 <= sim_pages(p) ? 2 : 1;
    uint8_t *oob = oob_cells_at(h, block, marked * p.oobsize, SET);
    if (!oob)
        return -1;
    if (sim_flash_op(h, SIM_OP_MARKBAD, 0))
        sim_power_cut(h, SIM_OP_MARKBAD, block);
    sim_log(h.root, "markbad %s 0x%llx", p.name.c_str(), (unsigned long long)block);
    forget_block(h, block);
    sim_bytes(h.state)[block / p.erasesize] = SIM_BLOCK_GROWN_BAD;
    for (uint64_t page = 0; page < marked; page++)
        oob[page * p.oobsize] = 0;
    return 0;
}

// The OOB bytes as stored, the driver's ECC bytes included (0xff here).
int read_oob(const sim_handle &h, mtd_oob_buf *buf)
{
    const sim_part &p = h.part;
    if (p.kind != SIM_NAND)
        return sim_fail(EOPNOTSUPP);
    uint64_t page, within;
    if (int err = oob_refusal(p, buf, &page, &within))
        return sim_fail(err);
    const uint8_t *cells = oob_cells_at(h, page, p.oobsize, SET);
    if (!cells)
        return -1;
    memcpy(buf->ptr, cells + within, buf->length);
    return 0;
}

} // namespace

ssize_t sim_mtd_write(sim_handle &h, const void *buf, size_t len)
{
    uint64_t pos = h.pos;
    if (pos >= h.part.size)
        return sim_fail(ENOSPC);
    if (len > h.part.size - pos)
        len = size_t(h.part.size - pos);
    if (len == 0)
        return 0;
    if (int err = write_refusal(h, pos, len))
        return sim_fail(err);
    // Cells to program are mapped before the operation counts, as ever;
    // cells known erased need no mapping.
    uint8_t *cells = nullptr;
    if (!sim_known_cells(h).erased(pos, len) && !(cells = cells_at(h, pos, len, PROGRAM)))
        return -1;
    bool cut = sim_flash_op(h, SIM_OP_WRITE, len);
    int stored = store_data(h, cells, pos, buf, cut ? len / 2 : len);
    if (cut)
        sim_power_cut(h, SIM_OP_WRITE, pos);
    if (stored < 0)
        return -1;
    h.pos = pos + len;
    return ssize_t(len);
}

int sim_mtd_ioctl(sim_handle &h, unsigned long request, void *arg)
{
    if (!arg)
        return sim_fail(EFAULT);
    switch (request) {
    case MEMGETINFO: return get_info(h, static_cast<mtd_info_user *>(arg));
    case MEMERASE: return erase_request(h, static_cast<erase_info_user *>(arg));
    case MEMGETBADBLOCK: return get_bad_block(h, static_cast<long long *>(arg));
    case MEMGETOOBSEL: return get_oobsel(h, static_cast<nand_oobinfo *>(arg));
    case ECCGETLAYOUT: return get_ecclayout(h, static_cast<nand_ecclayout_user *>(arg));
    case MEMWRITEOOB: return write_oob(h, static_cast<mtd_oob_buf *>(arg));
    case MEMWRITE: return write_request(h, static_cast<mtd_write_req *>(arg));
    case MEMSETBADBLOCK: return set_bad_block(h, static_cast<long long *>(arg));
    case MEMREADOOB: return read_oob(h, static_cast<mtd_oob_buf *>(arg));
    default: return sim_fail(ENOTTY);
    }
}
