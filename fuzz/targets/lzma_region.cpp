// LZMA payload decoding of an arbitrary stream through a sink: deliveries
// stay within 64 KiB, and a success returns exactly what the sink received.
#include <fcntl.h>

#include "base/holders.h"
#include "codec/lzma_codec.h"
#include "fuzz/support/scratch.h"
#include "image/checksum.h"

namespace {

struct counting_sink {
    uint64_t received = 0;
    uint32_t sum = 0;
};

int take(void *ctx, const uint8_t *data, int len)
{
    auto *sink = static_cast<counting_sink *>(ctx);
    if (len < 0 || len > 65536)
        fuzz_fail("the decoder delivered %d bytes at once", len);
    sink->sum = sum32(sink->sum, data, uint32_t(len)); // touches every byte delivered
    sink->received += uint32_t(len);
    return len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string payload = scratch_path("payload.lzma");
    put_file(payload, data, size);
    unique_fd fd(open(payload.c_str(), O_RDONLY));
    if (fd.get() < 0)
        fuzz_fail("cannot open %s", payload.c_str());
    counting_sink sink;
    int rc = lzma_decode_region(fd.get(), 0, uint32_t(size), take, &sink);
    if (rc < 0 && rc != -14)
        fuzz_fail("lzma_decode_region returned %d", rc);
    if (rc >= 0 && uint64_t(rc) != sink.received)
        fuzz_fail("lzma_decode_region returned %d after delivering %llu bytes", rc,
                  (unsigned long long)sink.received);
    return 0;
}
