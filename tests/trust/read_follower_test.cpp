// The digest of a file as the install reads it: every byte once, whatever
// the reader passes over, and bytes taken twice must not differ.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "base/holders.h"
#include "support/run.h"
#include "trust/read_follower.h"

namespace {

struct range {
    size_t offset, length;
    int flip = -1; // a byte of the range handed over changed, or -1
};

TEST(ReadFollower, GivesTheFilesDigestOrSaysTheBytesDiffered)
{
    std::string file;
    for (int i = 0; i < 3000000; i++)
        file += char(i * 31 + i / 977);
    temp_dir dir;
    write_file(dir.file("image"), file);
    unique_fd fd(::open(dir.file("image").c_str(), O_RDONLY));
    uint8_t whole[DIGEST_BYTES];
    image_digest d;
    digest_start(&d);
    digest_add(&d, file.data(), file.size());
    digest_end(&d, whole);

    const struct {
        const char *what;
        std::vector<range> taken;
        bool good;
    } cases[] = {
        {"nothing taken: all read beside", {}, true},
        {"everything in order", {{0, 1000000}, {1000000, 2000000}}, true},
        {"gaps before, between and after", {{128, 144}, {256, 70000}, {2500000, 1000}}, true},
        {"a header read past the payload's start, then the payload",
         {{0, 128}, {128, 144}, {256, 100000}}, true},
        {"a short header overlapped by its payload", {{128, 128}, {224, 5000}}, true},
        {"the overlap changed in between", {{128, 144}, {256, 100, 3}}, false},
        {"a byte of a range taken changed", {{0, 4096, 100}}, false},
        {"reaching back further than is kept", {{0, 100000}, {1000, 10}}, false},
        {"beyond the end of the file", {{file.size() - 10, 20}}, false},
    };
    for (const auto &c : cases) {
        read_follower f(fd.get(), file.size());
        for (const range &r : c.taken) {
            std::string bytes = file.substr(r.offset, r.length);
            bytes.resize(r.length, 'x'); // past the end: bytes the file does not hold
            if (r.flip >= 0)
                bytes[size_t(r.flip)] ^= 1;
            follow_take(&f, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), r.offset);
        }
        uint8_t got[DIGEST_BYTES];
        int end = follow_end(&f, got);
        if (c.good) {
            EXPECT_EQ(end, 0) << c.what;
            EXPECT_EQ(memcmp(got, whole, DIGEST_BYTES), 0) << c.what;
        } else {
            EXPECT_TRUE(end < 0 || memcmp(got, whole, DIGEST_BYTES) != 0) << c.what;
        }
    }
}

} // namespace
