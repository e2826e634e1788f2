// Signature files, key files and their checks.
#include <gtest/gtest.h>

#include <string>

#include "trust/signature.h"
#include "trust/trust_text.h"
#include "base/holders.h"
#include "support/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

struct key_pair {
    public_key pk;
    secret_key sk;
    key_pair()
    {
        crypto_sign_keypair(pk.bytes, sk.bytes);
        key_id_of(pk.bytes, pk.id);
    }
};

void digest_of(const std::string &bytes, uint8_t out[DIGEST_BYTES])
{
    image_digest d;
    digest_start(&d);
    digest_add(&d, bytes.data(), bytes.size());
    digest_end(&d, out);
}

image_signature signed_by(const key_pair &k, const std::string &image)
{
    uint8_t digest[DIGEST_BYTES];
    digest_of(image, digest);
    image_signature sig;
    sign_digest(&k.sk, digest, &sig);
    return sig;
}

TEST(SignatureFile, ReadsBackWhatItWrites)
{
    key_pair k;
    image_signature sig = signed_by(k, "image bytes");
    std::string text = signature_text(&sig);
    image_signature back;
    int line = 0;
    const char *why = nullptr;
    ASSERT_EQ(parse_signature(text, &back, &line, &why), 0) << why;
    EXPECT_EQ(memcmp(back.key_id, k.pk.id, KEY_ID_BYTES), 0);
    EXPECT_EQ(memcmp(back.bytes, sig.bytes, sizeof sig.bytes), 0);
    // the documented form, which another tool may write
    EXPECT_EQ(text, "brantle-signature 1\nkey-id " + hex_text(k.pk.id, 8) + "\ndigest blake2b-512\nsignature " +
                        hex_text(sig.bytes, 64) + "\n");
}

TEST(SignatureFile, EveryCutIsRefusedAtItsLine)
{
    key_pair k;
    image_signature sig = signed_by(k, "x");
    std::string text = signature_text(&sig);
    for (size_t n = 0; n < text.size(); n++) {
        image_signature back;
        int line = 0;
        const char *why = nullptr;
        ASSERT_EQ(parse_signature(text.substr(0, n), &back, &line, &why), -22) << n;
        int lines_before = int(std::count(text.begin(), text.begin() + long(n), '\n'));
        EXPECT_EQ(line, lines_before + 1) << n;
    }
}

TEST(SignatureFile, RefusesWhatAnotherToolMustNotWrite)
{
    key_pair k;
    image_signature sig = signed_by(k, "x");
    const std::string good = signature_text(&sig);
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        std::string text;
        int line;
    } cases[] = {
        {with("brantle-signature 1", "brantle-signature 2"), 1},
        {with("key-id ", "key-id  "), 2},
        {with("key-id ", "keyid "), 2},
        {with("key-id " + key_id_text(sig.key_id), "key-id " + key_id_text(sig.key_id) + "00"), 2},
        {with("key-id " + key_id_text(sig.key_id).substr(0, 2), "key-id zz"), 2},
        {with("blake2b-512", "sha512"), 3},
        {with("\nsignature ", "\nsignature 00"), 4},
        {with("\ndigest", "\r\ndigest"), 2},
        {good + "\n", 5},
        {good + "signature 00\n", 5},
    };
    for (const auto &c : cases) {
        image_signature back;
        int line = 0;
        const char *why = nullptr;
        EXPECT_EQ(parse_signature(c.text, &back, &line, &why), -22) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_NE(why, nullptr);
    }
}

TEST(Signature, HoldsOnlyForTheDigestAndTheKeyItWasMadeWith)
{
    key_pair k, other;
    const std::string image(100000, 'a');
    image_signature sig = signed_by(k, image);
    uint8_t digest[DIGEST_BYTES];
    digest_of(image, digest);
    EXPECT_TRUE(signature_good(&k.pk, &sig, digest));
    EXPECT_FALSE(signature_good(&other.pk, &sig, digest));
    std::string changed = image;
    changed[77777] ^= 1;
    digest_of(changed, digest);
    EXPECT_FALSE(signature_good(&k.pk, &sig, digest));
    digest_of(image, digest);
    sig.bytes[10] ^= 0x40;
    EXPECT_FALSE(signature_good(&k.pk, &sig, digest));
}

TEST(Digest, PiecesAndFileRangesGiveTheDigestOfTheWhole)
{
    std::string bytes;
    for (int i = 0; i < 300000; i++)
        bytes += char(i * 7 + i / 1000);
    uint8_t whole[DIGEST_BYTES], pieces[DIGEST_BYTES], ranges[DIGEST_BYTES];
    digest_of(bytes, whole);
    image_digest d;
    digest_start(&d);
    for (size_t at = 0; at < bytes.size(); at += 4099)
        digest_add(&d, bytes.data() + at, std::min<size_t>(4099, bytes.size() - at));
    digest_end(&d, pieces);
    EXPECT_EQ(memcmp(whole, pieces, DIGEST_BYTES), 0);

    temp_dir dir;
    write_file(dir.file("f"), bytes);
    unique_fd fd(::open(dir.file("f").c_str(), O_RDONLY));
    uint8_t buf[1000];
    digest_start(&d);
    ASSERT_EQ(digest_file_range(&d, fd.get(), 0, 12345, buf, sizeof buf), 0);
    ASSERT_EQ(digest_file_range(&d, fd.get(), 12345, bytes.size(), buf, sizeof buf), 0);
    digest_end(&d, ranges);
    EXPECT_EQ(memcmp(whole, ranges, DIGEST_BYTES), 0);
    EXPECT_EQ(digest_file_range(&d, fd.get(), bytes.size() - 10, bytes.size() + 1, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(KeyFile, PublicKeysReadBackAndCutsAreRefused)
{
    key_pair k;
    std::string text = public_key_text(&k.pk);
    public_key back;
    int line = 0;
    const char *why = nullptr;
    ASSERT_EQ(parse_public_key(text, &back, &line, &why), 0);
    EXPECT_EQ(memcmp(back.bytes, k.pk.bytes, sizeof back.bytes), 0);
    EXPECT_EQ(memcmp(back.id, k.pk.id, KEY_ID_BYTES), 0);
    for (size_t n = 0; n < text.size(); n++)
        EXPECT_EQ(parse_public_key(text.substr(0, n), &back, &line, &why), -22) << n;
    secret_key sk;
    EXPECT_EQ(parse_secret_key(text, &sk, &line, &why), -22) << "a public key is no secret key";
    EXPECT_EQ(line, 1);
}

} // namespace
