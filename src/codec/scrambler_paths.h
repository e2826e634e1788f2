#pragma once
// The paths behind the scrambler directions: 16-byte vectors where the
// processor has a vector unit, 32-bit words where it has none (chosen at
// build time), and for scrambler 4 a byte shuffle for the fold's reversal
// where the processor has SSSE3 (chosen at run time). Every path is built
// on every target, so that the tests run each of them.
#include <cstdint>

int cypher3_encode_portable(uint8_t *buf, int len);
int cypher3_decode_portable(uint8_t *buf, int len);
int cypher4_encode_portable(uint8_t *buf, int len);
int cypher4_decode_portable(uint8_t *buf, int len);

// Four bytes at a time in plain 32-bit registers.
int cypher3_encode_words(uint8_t *buf, int len);
int cypher3_decode_words(uint8_t *buf, int len);
int cypher4_encode_words(uint8_t *buf, int len);
int cypher4_decode_words(uint8_t *buf, int len);

// Whether this processor runs the byte-shuffle path.
bool scrambler_ssse3_ok();

// Whole key periods only: len is a multiple of 64.
void cypher4_encode_ssse3(uint8_t *buf, int len);
void cypher4_decode_ssse3(uint8_t *buf, int len);
