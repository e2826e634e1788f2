// The two digests an image signature could be made over, on the same bytes
// in the same 64 KiB pieces as the install reads them: SHA-512 (what
// Ed25519ph hashes with) and BLAKE2b-512 (libsodium's crypto_generichash).
//
//   digest_kinds sha512|blake2b MIB [runs]
//
// Hashes MIB mebibytes (0 measures only the start-up) the given number of
// times and prints the fastest run in processor time. Plain C++ with no
// benchmark library, so that it cross-builds for ARM and runs under qemu
// (with the instruction-counting plugin, the difference between MIB and 0
// divided by the bytes is the cost a byte).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <sodium.h>

namespace {

constexpr size_t PIECE = 65536;

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void hash_sha512(const unsigned char *piece, size_t pieces, unsigned char out[64])
{
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    for (size_t i = 0; i < pieces; i++)
        crypto_hash_sha512_update(&st, piece, PIECE);
    crypto_hash_sha512_final(&st, out);
}

void hash_blake2b(const unsigned char *piece, size_t pieces, unsigned char out[64])
{
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 64);
    for (size_t i = 0; i < pieces; i++)
        crypto_generichash_update(&st, piece, PIECE);
    crypto_generichash_final(&st, out, 64);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || sodium_init() < 0) {
        fprintf(stderr, "usage: digest_kinds sha512|blake2b MIB [runs]\n");
        return 2;
    }
    bool sha = strcmp(argv[1], "sha512") == 0;
    if (!sha && strcmp(argv[1], "blake2b") != 0) {
        fprintf(stderr, "digest_kinds: sha512 or blake2b, not %s\n", argv[1]);
        return 2;
    }
    size_t pieces = size_t(strtoul(argv[2], nullptr, 10)) * (1 << 20) / PIECE;
    int runs = argc > 3 ? atoi(argv[3]) : 1;
    std::vector<unsigned char> piece(PIECE);
    for (size_t i = 0; i < PIECE; i++)
        piece[i] = (unsigned char)(i * 2654435761u >> 24);
    double best = 1e30;
    unsigned char out[64];
    for (int r = 0; r < runs; r++) {
        double start = cpu_seconds();
        (sha ? hash_sha512 : hash_blake2b)(piece.data(), pieces, out);
        double took = cpu_seconds() - start;
        best = took < best ? took : best;
    }
    double mib = double(pieces) * PIECE / (1 << 20);
    printf("%-8s %6.0f MiB %8.3f s %8.1f MiB/s digest %02x%02x%02x%02x\n", argv[1], mib, best,
           best > 0 ? mib / best : 0.0, out[0], out[1], out[2], out[3]);
    return 0;
}
