#pragma once
// The two keyed byte scramblers. Positions count from the first byte of the
// buffer, so a long region fed in pieces must use pieces of a multiple of 64.
#include <cstdint>

extern uint8_t cypher3_xor_table[32];
extern uint8_t cypher3_add_table[32];
extern uint8_t cypher4_xor_table[64];
extern uint8_t cypher4_add_table[64];

// In place; return len (a len of 0 or below changes nothing).
int cypher3_encode(uint8_t *buf, int len);
int cypher3_decode(uint8_t *buf, int len);
int cypher4_encode(uint8_t *buf, int len);
int cypher4_decode(uint8_t *buf, int len);

// Mix a key into the tables; returns key_len, or 0 (tables unchanged).
int cypher3_set_key(const uint8_t *key, int key_len);
int cypher4_set_key(const uint8_t *key, int key_len);
