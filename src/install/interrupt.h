#pragma once
// SIGINT and SIGTERM during an install: caught, so that the install stops
// where nothing is half-handed to a writer (a chunk boundary, or between
// blocks) and says where, instead of dying in the middle of a write with
// no line at all. The update's record then stays as it is: fwup_install
// "1" tells the boot loader that the update did not finish.
#include <cstdint>

#include "image/rom_image.h"

// Installs the handlers (SA_RESTART: a read or write under way finishes).
void interrupt_catch();

// The signal caught since interrupt_catch, or 0.
int interrupt_caught();

// The exit status of a run ended by the signal: 128 + its number.
int interrupt_status();

// The lines: before any block was touched; at block n, whose partition
// target was left in part (touched) or not yet changed; after the update
// was complete, when only the reboot remained.
void say_interrupted_check();
void say_interrupted_block(int n, const blk_header *head, const char *target, bool touched);
void say_interrupted_after();
