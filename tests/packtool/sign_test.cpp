// brantle-pack keygen, sign and verify, as a workstation runs them.
#include "packtool_fixture.h"

#include <sys/stat.h>

namespace {

// Every test starts in its own scratch folder with a two-block image "rom" and a fresh key pair,
// release.key and release.pub. Keys differ from run to run, so expected texts take the key id from
// the signature file.
class PackToolSign : public PackTool {
protected:
    void SetUp() override
    {
        // 150000 bytes make two full 64 KiB pieces (131072) and a partial third.
        write_file(file("src"), firmware_bytes(150000));
        make_image("rom", {{"src", "--type", "nand-raw", "--id", "3", "--name", "kernel", "--check", "crc"},
                           {"src", "--type", "bin", "--id", "1", "--cypher", "c4"}});
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // keys being there.
        ASSERT_EQ(pack({"keygen", "release"}).status, 0);
    }
    // Runs verify with the release key unless told otherwise; further options go after the key.
    run_result verify(const std::string &image, const std::string &key = "release.pub",
                      std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"verify", image, "--key", key};
        args.insert(args.end(), more.begin(), more.end());
        return pack(args);
    }
};

// Permission bits of a file, or 0 when it cannot be examined. The tests below use 0 to mean that
// no such file exists.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(PackToolSign, KeygenWritesASecretOnlyItsOwnerReadsAndNeverReplacesOne)
{
    EXPECT_EQ(mode_of(file("release.key")), 0600u);
    EXPECT_EQ(mode_of(file("release.pub")), 0644u);
    std::string secret = read_file(file("release.key"));
    // 29 is the length of the expected text: 21 characters for the first line with its newline and
    // 8 for the algorithm name and its space.
    EXPECT_EQ(secret.substr(0, 29), "brantle-secret-key 1\ned25519 ");
    std::string public_key = read_file(file("release.pub"));

    // A second keygen under the same name has to fail and leave both halves as they were, since a
    // replaced secret could not be recovered.
    run_result again = pack({"keygen", "release"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "failed to create secret key,File exists," + std::string("release.key\n"));
    EXPECT_EQ(read_file(file("release.key")), secret);
    EXPECT_EQ(read_file(file("release.pub")), public_key);

    // a public half in the way: the new secret does not stay without it
    write_file(file("other.pub"), "kept");
    run_result blocked = pack({"keygen", "other"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "failed to create public key,File exists,other.pub\n");
    EXPECT_EQ(mode_of(file("other.key")), 0u);
    EXPECT_EQ(read_file(file("other.pub")), "kept");
}

TEST_F(PackToolSign, NoCommandPrintsTheSecret)
{
    std::string secret = read_file(file("release.key"));
    std::string hex = secret.substr(secret.find(' ') + 1, 64); // the seed half
    // The second command names the file that the first one writes by default. The last two hand
    // each command the other half of the pair; statuses are not checked here.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"sign", "rom", "--key", "release.key"},
             {"sign", "rom", "--key", "release.key", "--output", "rom.sig"},
             {"verify", "rom", "--key", "release.key"},
             {"sign", "rom", "--key", "release.pub"}}) {
        run_result r = pack(args);
        EXPECT_EQ(r.out.find(hex), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find(hex), std::string::npos) << args[0];
    }
    EXPECT_EQ(read_file(file("rom.sig")).find(hex), std::string::npos);
}

// Each step changes one thing, the key, the image or the signature, and expects a message of its
// own.
TEST_F(PackToolSign, ASignatureHoldsForItsImageAndKeyOnly)
{
    std::string image = read_file(file("rom"));
    ASSERT_EQ(pack({"sign", "rom", "--key", "release.key"}).status, 0);
    EXPECT_EQ(read_file(file("rom")), image) << "signing changes no byte of the image";
    run_result good = verify("rom");
    EXPECT_EQ(good.status, 0) << good.out;
    std::string sig = read_file(file("rom.sig"));
    std::string key_id = sig.substr(sig.find("key-id ") + 7, 16);
    EXPECT_EQ(good.out, "good signature,key " + key_id + ",rom\n");

    ASSERT_EQ(pack({"keygen", "other"}).status, 0);
    // The signature is intact but made by another key than the one given, which is reported
    // differently from a bad signature.
    run_result untrusted = verify("rom", "other.pub");
    EXPECT_EQ(untrusted.status, 1);
    // The first 45 characters end just before the key id, which is left out of the comparison.
    EXPECT_EQ(untrusted.out.substr(0, 45), "failed to verify rom,signed by untrusted key ");

    std::string changed = image;
    // Flips a single bit and keeps the length. The signature still names the release key, so the
    // answer is a bad signature and not an untrusted key.
    changed[image.size() - 1000] ^= 1;
    write_file(file("rom"), changed);
    run_result bad = verify("rom");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "failed to verify rom,bad signature by key " + key_id + ",rom\n");

    // The image is restored first, so the remaining failures can only come from the signature
    // file.
    write_file(file("rom"), image);
    // An Ed25519 signature is 64 bytes, or 128 hex digits, so 100 characters cannot hold a
    // complete one.
    write_file(file("cut.sig"), sig.substr(0, 100));
    run_result cut = verify("rom", "release.pub", {"--signature", "cut.sig"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "failed to verify rom,malformed signature cut.sig,line 4: no signature of 128 hex "
                       "digits,rom\n");
    ::unlink(file("rom.sig").c_str());
    // With no --signature option, verify looks for the image's name with .sig added.
    run_result missing = verify("rom");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "failed to verify rom,no signature rom.sig,rom\n");
}

TEST_F(PackToolSign, AScrambledImageIsSignedAsItUnscrambles)
{
    // Taken before scrambling, to compare with the signature of the scrambled image.
    ASSERT_EQ(pack({"sign", "rom", "--key", "release.key", "--output", "plain.sig"}).status, 0);
    ASSERT_EQ(pack({"scramble", "rom", "--cypher", "cypher4", "--format-version", "4"}).status, 0);
    std::string scrambled = read_file(file("rom"));
    ASSERT_EQ(pack({"sign", "rom", "--key", "release.key"}).status, 0);
    // Signing reads through the scrambling but must leave the file itself scrambled.
    EXPECT_EQ(read_file(file("rom")), scrambled);
    EXPECT_EQ(read_file(file("rom.sig")), read_file(file("plain.sig")))
        << "one signature for both forms (Ed25519 signs deterministically)";
    EXPECT_EQ(verify("rom").status, 0);
    ASSERT_EQ(brantle({"-i", "rom"}).status, 0); // unscrambles in place
    // Makes sure the file really changed form; otherwise the verify below would only repeat the
    // one above.
    EXPECT_NE(read_file(file("rom")), scrambled);
    run_result after = verify("rom");
    EXPECT_EQ(after.status, 0) << after.out;
}

TEST_F(PackToolSign, RefusedCommandLines)
{
    // Includes options that belong to the sister command: --signature is for verify and --output
    // for sign.
    const struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"keygen"}, "missing NAME\n"},
        {{"sign", "rom"}, "sign takes IMAGE --key FILE and [--output FILE]\n"},
        {{"sign", "rom", "--key", "release.key", "--signature", "x"},
         "sign takes IMAGE --key FILE and [--output FILE]\n"},
        {{"verify", "rom", "--key", "release.pub", "--output", "x"},
         "verify takes IMAGE --key FILE and [--signature FILE]\n"},
        {{"verify", "--key", "release.pub"}, "missing IMAGE\n"},
    };
    for (const auto &c : cases) {
        run_result r = pack(c.args);
        EXPECT_EQ(r.status, 64) << c.args[0];
        EXPECT_EQ(r.out, c.out);
    }
    // The command line is valid but src is no image, so the status is 1, and no src.sig may be
    // left behind.
    run_result block = pack({"sign", "src", "--key", "release.key"});
    EXPECT_EQ(block.status, 1);
    EXPECT_EQ(mode_of(file("src.sig")), 0u);
}

} // namespace
