// The writers' checks by device kind, for the writers and for the check
// that runs before anything changes.
#include "flash/write_rules.h"

#include "flash/flash.h"
#include "flash/requests.h"
#include "flash/rules_by_kind.h"

#include "base/say.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct writer_rules {
    int kind;
    int (*query)(int fd, int mode, write_target *t, write_refusal *r);
    int (*length)(const write_target *t, int len, write_refusal *r);
    int (*room)(const write_target *t, int len, uint64_t offset, write_refusal *r);
};

const writer_rules RULES[] = {
    {FLASH_T_NAND, nand_target_query, nand_length_check, nand_room_check},
    {FLASH_T_NOR, nor_target_query, unit_length_check, nor_room_check},
    {FLASH_T_EMMC, emmc_target_query, unit_length_check, emmc_room_check},
};

const writer_rules *rules_for(int kind)
{
    for (const writer_rules &row : RULES)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace

int refuse_write(write_refusal *r, int result, int error, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->line, sizeof r->line, fmt, ap);
    va_end(ap);
    r->result = result;
    r->error = error;
    return result;
}

int mtd_target_units(int fd, int result, write_target *t, write_refusal *r)
{
    mtd_info_user info;
    if (mtd_info_query(fd, &info) < 0 || !mtd_units_known(&info))
        return refuse_write(r, result, errno, "failed to MEMGETINFO,%s", strerror(errno));
    t->size = info.size;
    t->erasesize = info.erasesize;
    t->writesize = info.writesize;
    t->oobsize = info.oobsize;
    return 0;
}

int say_refusal(const write_refusal *r)
{
    errno = r->error;
    say("%s\n", r->line);
    return r->result;
}

int write_target_query(int kind, int fd, int mode, write_target *t, write_refusal *r)
{
    *t = write_target{};
    t->kind = kind;
    t->mode = mode;
    const writer_rules *row = rules_for(kind);
    if (!row)
        return refuse_write(r, -14, EINVAL, "invalid mtd type,%d", kind);
    return row->query(fd, mode, t, r);
}

int write_length_check(const write_target *t, int len, write_refusal *r)
{
    return rules_for(t->kind)->length(t, len, r);
}

int write_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r)
{
    return rules_for(t->kind)->room(t, len, offset, r);
}

int writer_accepts(int kind, int fd, int mode, uint32_t chunk, uint32_t align, write_refusal *r)
{
    write_target t;
    if (int refused = write_target_query(kind, fd, mode, &t, r))
        return refused;
    // Every call but the last is a whole chunk; the last is a multiple of align.
    if (int refused = write_length_check(&t, int(chunk), r))
        return refused;
    return write_length_check(&t, int(align), r);
}
