// The decoder behind lzma_decode_region: liblzma (what brantle ships) beside
// the LZMA SDK's LzmaDec (compiled from Debian's lzma-dev sources, never kept
// here), each behind the same interface and the same 64 KiB decoding loop.
//
//   lzma_decoders FILE.lzma [runs] [liblzma|sdk|both]
//
// Decodes the stream the given number of times with each decoder into a
// sink that only counts, prints one line a decoder with its fastest run (in
// processor time, which a busy machine disturbs less than wall time), and
// checks once that both give the same bytes. Plain C++ with no
// benchmark library, so that it cross-builds for ARM and runs under qemu.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

#include "codec/lzma_codec.h"
#include "image/read_full.h"

#include <lzma/LzmaDec.h>

namespace {

constexpr size_t PASS_BYTES = 65536;

void *sdk_alloc(void *, size_t size) { return malloc(size); }
void sdk_free(void *, void *address) { free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

// The decoding loop of lzma_decode_region on LzmaDec_DecodeToBuf.
int sdk_decode_stream(CLzmaDec *dec, int in_fd, lzma_sink sink, void *ctx, uint64_t size)
{
    static uint8_t in[PASS_BYTES], out[PASS_BYTES];
    const bool has_size = size != UINT64_MAX;
    uint64_t remaining = size;
    size_t in_pos = 0, in_size = 0;
    LzmaDec_Init(dec);
    for (;;) {
        if (in_pos == in_size) {
            ssize_t n = read(in_fd, in, PASS_BYTES);
            if (n < 0)
                return SZ_ERROR_READ;
            in_size = size_t(n);
            in_pos = 0;
        }
        SizeT in_avail = in_size - in_pos, out_room = PASS_BYTES;
        ELzmaFinishMode finish = LZMA_FINISH_ANY;
        if (has_size && out_room > remaining) {
            out_room = SizeT(remaining);
            finish = LZMA_FINISH_END;
        }
        ELzmaStatus state;
        SRes status = LzmaDec_DecodeToBuf(dec, out, &out_room, in + in_pos, &in_avail, finish, &state);
        in_pos += in_avail;
        remaining -= out_room;
        if (sink(ctx, out, int(out_room)) != int(out_room))
            fprintf(stderr, "sink refused\n");
        if (status != SZ_OK)
            return status;
        if (has_size && remaining == 0)
            return SZ_OK;
        if (in_avail == 0 && out_room == 0)
            return has_size || state != LZMA_STATUS_FINISHED_WITH_MARK ? SZ_ERROR_DATA : SZ_OK;
    }
}

int64_t sdk_decode_region(int in_fd, uint32_t offset, uint32_t, lzma_sink sink, void *ctx)
{
    uint8_t header[13];
    if (lseek(in_fd, off_t(offset), SEEK_SET) < 0 || read_full(in_fd, header, sizeof header) != 13)
        return -14;
    uint64_t size = lzma_read_size(header + 5);
    CLzmaDec dec;
    LzmaDec_Construct(&dec);
    if (LzmaDec_Allocate(&dec, header, LZMA_PROPS_SIZE, &sdk_allocator) != SZ_OK)
        return -14;
    int status = sdk_decode_stream(&dec, in_fd, sink, ctx, size);
    LzmaDec_Free(&dec, &sdk_allocator);
    return status == SZ_OK ? int(size) : -14;
}

struct tally {
    uint64_t bytes = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of every byte; only when checking
    bool checking = false;
};

int counting_sink(void *ctx, const uint8_t *data, int len)
{
    auto *t = static_cast<tally *>(ctx);
    t->bytes += uint64_t(len);
    if (t->checking)
        for (int i = 0; i < len; i++)
            t->hash = (t->hash ^ data[i]) * 1099511628211ull;
    return len;
}

typedef int64_t (*region_decoder)(int, uint32_t, uint32_t, lzma_sink, void *);

struct decoder {
    const char *name;
    region_decoder decode;
};

const decoder decoders[] = {{"liblzma", lzma_decode_region}, {"sdk", sdk_decode_region}};

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool run_once(const decoder &d, int fd, uint32_t length, tally *t, double *seconds)
{
    double start = cpu_seconds();
    int64_t r = d.decode(fd, 0, length, counting_sink, t);
    *seconds = cpu_seconds() - start;
    return r >= 0 && uint64_t(r) == t->bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE.lzma [runs] [liblzma|sdk|both]\n", argv[0]);
        return 64;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    std::string which = argc > 3 ? argv[3] : "both";
    int fd = open(argv[1], O_RDONLY);
    off_t length = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (length < 13) {
        fprintf(stderr, "%s: not a .lzma file\n", argv[1]);
        return 1;
    }
    uint64_t hashes[2] = {};
    for (int k = 0; k < 2; k++) {
        const decoder &d = decoders[k];
        if (which != "both" && which != d.name)
            continue;
        double best = 1e30, seconds;
        tally check;
        check.checking = which == "both";
        if (check.checking && !run_once(d, fd, uint32_t(length), &check, &seconds)) {
            fprintf(stderr, "%s failed to decode %s\n", d.name, argv[1]);
            return 1;
        }
        hashes[k] = check.hash;
        for (int i = 0; i < runs; i++) {
            tally t;
            if (!run_once(d, fd, uint32_t(length), &t, &seconds)) {
                fprintf(stderr, "%s failed to decode %s\n", d.name, argv[1]);
                return 1;
            }
            best = seconds < best ? seconds : best;
            check.bytes = t.bytes;
        }
        if (runs > 0)
            printf("%-8s %8.1f MiB %9.3f s cpu %8.1f MiB/s\n", d.name, double(check.bytes) / 1048576, best,
                   double(check.bytes) / 1048576 / best);
    }
    if (which == "both" && hashes[0] != hashes[1]) {
        fprintf(stderr, "the decoders disagree on %s\n", argv[1]);
        return 1;
    }
    close(fd);
    return 0;
}
