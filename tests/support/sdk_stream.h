#pragma once
// .lzma streams with properties our encoder (liblzma) cannot make: the LZMA
// SDK's own encoder takes lc up to 8 and lp up to 4 in any sum.
#include <string>

// A stream of data with the size in its header, or without a size (all
// ones) and an end mark. Empty when the encoder refuses.
std::string sdk_lzma_stream(const std::string &data, unsigned lc, unsigned lp, unsigned pb,
                            bool end_mark = false);
