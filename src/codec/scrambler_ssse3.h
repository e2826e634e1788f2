#pragma once
// The scrambler-4 paths behind cypher4_encode and cypher4_decode: portable
// 16-byte vectors everywhere, and a byte shuffle for the fold's reversal
// where the processor has SSSE3. The public directions pick one; the tests
// run both.
#include <cstdint>

int cypher4_encode_portable(uint8_t *buf, int len);
int cypher4_decode_portable(uint8_t *buf, int len);

// Whether this processor runs the byte-shuffle path.
bool scrambler_ssse3_ok();

// Whole key periods only: len is a multiple of 64.
void cypher4_encode_ssse3(uint8_t *buf, int len);
void cypher4_decode_ssse3(uint8_t *buf, int len);
