// The decoder behind lzma_decode_region: the LZMA SDK's LzmaDec (what brantle
// ships, compiled from Debian's lzma-dev sources, never kept here) beside
// liblzma's raw decoder (what it shipped before), each behind the same
// interface and the same 64 KiB decoding loop.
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

#include <lzma.h>

namespace {

constexpr size_t PASS_BYTES = 65536;

// brantle's earlier decoder: liblzma's raw LZMA1EXT decoder told the declared
// size, the input read no further than the payload, 64 KiB passes.
struct liblzma_loop {
    lzma_stream strm = LZMA_STREAM_INIT;
    int in_fd;
    uint64_t input_left;
    ~liblzma_loop() { lzma_end(&strm); }
};

int liblzma_decode_stream(liblzma_loop &l, lzma_sink sink, void *ctx, uint64_t size)
{
    static uint8_t in[PASS_BYTES], out[PASS_BYTES];
    const bool has_size = size != UINT64_MAX;
    uint64_t remaining = size;
    for (;;) {
        bool at_eof = false;
        if (l.strm.avail_in == 0) {
            size_t want = l.input_left < PASS_BYTES ? size_t(l.input_left) : PASS_BYTES;
            ssize_t n = want ? read(l.in_fd, in, want) : 0;
            if (n < 0)
                return 8;
            l.strm.next_in = in;
            l.strm.avail_in = size_t(n);
            l.input_left -= uint64_t(n);
            at_eof = n == 0;
        }
        size_t room = has_size && remaining < PASS_BYTES ? size_t(remaining) : PASS_BYTES;
        size_t had_in = l.strm.avail_in;
        l.strm.next_out = out;
        l.strm.avail_out = room;
        lzma_ret ret = lzma_code(&l.strm, LZMA_RUN);
        size_t produced = room - l.strm.avail_out;
        remaining -= has_size ? produced : 0;
        if (sink(ctx, out, int(produced)) != int(produced))
            fprintf(stderr, "sink refused\n");
        if ((has_size && remaining == 0) || ret == LZMA_STREAM_END)
            return 0;
        if (ret != LZMA_OK || (!produced && had_in == l.strm.avail_in && at_eof))
            return 1;
    }
}

int64_t liblzma_decode_region(int in_fd, uint32_t offset, uint32_t length, lzma_sink sink, void *ctx)
{
    uint8_t header[13];
    if (length < 13 || lseek(in_fd, off_t(offset), SEEK_SET) < 0 || read_full(in_fd, header, sizeof header) != 13)
        return -14;
    uint64_t size = lzma_read_size(header + 5);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header, 5) != LZMA_OK)
        return -14;
    auto *opt = static_cast<lzma_options_lzma *>(filters[0].options);
    opt->dict_size = lzma_dictionary_for(opt->dict_size, size);
    lzma_set_ext_size(*opt, size);
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    liblzma_loop l{LZMA_STREAM_INIT, in_fd, length - 13u};
    bool opened = opt->dict_size && lzma_raw_decoder(&l.strm, filters) == LZMA_OK;
    free(opt);
    if (!opened || liblzma_decode_stream(l, sink, ctx, size) != 0)
        return -14;
    return int64_t(size);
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

const decoder decoders[] = {{"liblzma", liblzma_decode_region}, {"sdk", lzma_decode_region}};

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
