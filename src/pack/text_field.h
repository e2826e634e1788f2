#pragma once
#include <cstring>

// Copies a text into a fixed-width header field: up to its first NUL, at
// most width bytes; the rest of the field is zero.
inline void copy_text_field(char *field, const char *text, size_t width)
{
    std::memset(field, 0, width);
    if (text)
        std::memcpy(field, text, strnlen(text, width));
}
