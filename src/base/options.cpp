/*
 * Builds the defaults in one function, used both for g_options at startup and for later resets.
 */
#include "base/options.h"

static tool_options defaults()
{
    tool_options o{};
    for (int32_t &id : o.option_ids)
        id = -1;
    o.pad = 0xff;
    o.retry = 3;
    o.verify = 1;
    return o;
}

tool_options g_options = defaults();

void reset_tool_options(tool_options *o)
{
    *o = defaults();
}
