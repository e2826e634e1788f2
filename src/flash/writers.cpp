// The writer of each device kind, for the decode stream's dispatch.
#include "flash/flash.h"

constexpr flash_writer flash_writers[FLASH_T_EMMC + 1] = {
    nullptr,    // 0
    nand_write, // FLASH_T_NAND
    nor_write,  // FLASH_T_NOR
    nullptr,    nullptr, nullptr, nullptr,
    emmc_write, // FLASH_T_EMMC
};
static_assert(flash_writers[FLASH_T_NAND] == nand_write && flash_writers[FLASH_T_NOR] == nor_write &&
              flash_writers[FLASH_T_EMMC] == emmc_write);

flash_writer writer_for_kind(int kind)
{
    if (kind < 0 || kind > FLASH_T_EMMC)
        return nullptr;
    return flash_writers[kind];
}
