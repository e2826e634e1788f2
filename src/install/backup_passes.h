#pragma once
// The second copies the environment may ask for once the walk is done: the
// last block with the id, installed again onto the backup partition.
#include <cstdint>

struct backup_pass {
    const char *request; // the variable that asks for it
    uint32_t id;
    int partition;
    const char *start_line, *end_line, *missing_line, *unchecked_line;
};

constexpr int BACKUP_COUNT = 2;
extern const backup_pass BACKUP_PASSES[BACKUP_COUNT];
