#include "codec/lzma_status.h"

int lzma_status(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END: return LZMA_ST_OK;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return LZMA_ST_MEMORY;
    case LZMA_OPTIONS_ERROR: return LZMA_ST_PROPS;
    default: return LZMA_ST_DATA;
    }
}
