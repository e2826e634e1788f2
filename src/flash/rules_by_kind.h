#pragma once
// The checks of each writer, as the rows of the writers' rule table.
#include "flash/write_rules.h"

// MEMGETINFO into t's size, erase and write units and OOB size (both MTD
// writers ask it first): 0, or result with r filled.
int mtd_target_units(int fd, int result, write_target *t, write_refusal *r);

int nand_target_query(int fd, int mode, write_target *t, write_refusal *r);
int nand_length_check(const write_target *t, int len, write_refusal *r);
int nand_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r);

int nor_target_query(int fd, int mode, write_target *t, write_refusal *r);
int emmc_target_query(int fd, int mode, write_target *t, write_refusal *r);
// NOR and eMMC: whole write units or sectors.
int unit_length_check(const write_target *t, int len, write_refusal *r);
int nor_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r);
int emmc_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r);
