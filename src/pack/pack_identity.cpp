/*
 * Returns string literals, which callers must not free or change.
 */
#include "pack/pack.h"

const char *pack_library_version()
{
    return "1.0.2.3 for vellumlib";
}

const char *pack_library_date()
{
    return "Jun 27 2013,15:11:51";
}
