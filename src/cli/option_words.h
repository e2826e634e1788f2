#pragma once
// The words and lists that options take. Each parser returns 0, or -22 after
// printing why the argument was refused.
#include "base/options.h"

int parse_type_word(const char *word, int32_t *type);
int parse_cypher_word(const char *word, int32_t *cypher);
int parse_data_word(const char *word, int32_t *data);

// Decimal ids separated by commas into option_ids; only the first 32 count.
// An id that is no decimal number or overflows an int refuses the list.
int parse_id_list(const char *list, tool_options *o);
// "force", "tool", "crc", "checksum".
int parse_flags_list(const char *list, int32_t *flags);
// "block-align", "page-align", "pad=0x??".
int parse_align_list(const char *list, int32_t *block_align, int32_t *pad);

// The leading decimal number of text (white space and a sign allowed);
// false when there is none or it does not fit in 32 bits.
bool read_decimal(const char *text, int32_t *value);
