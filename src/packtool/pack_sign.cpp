// brantle-pack keygen, sign and verify: Ed25519 key pairs, detached image
// signatures over the plain image, and their check on a workstation.
#include <cstring>
#include <string>

#include "base/say.h"
#include "packtool/pack_args.h"
#include "packtool/pack_commands.h"
#include "trust/image_trust.h"
#include "trust/trust_text.h"

namespace {

enum { OPT_KEY = 256, OPT_OUTPUT, OPT_SIGNATURE };

// One table serves sign and verify, so the parser accepts --output and --signature for both.
// read_sign_args then turns down the one that does not belong to the command.
const option sign_options[] = {
    {"key", required_argument, nullptr, OPT_KEY},
    {"output", required_argument, nullptr, OPT_OUTPUT},
    {"signature", required_argument, nullptr, OPT_SIGNATURE},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The pointers refer to argv and own nothing; null means the option was not given.
struct sign_args {
    positional_args files;
    const char *key;
    const char *output;    // sign only
    const char *signature; // verify only
};

// The default arm can stand for OPT_SIGNATURE because parse_pack_args handles 'h', '?' and ':'
// itself. An option added to sign_options needs its own case here, or its argument would end up in
// signature.
int take_sign_option(int val, const char *arg, void *ctx)
{
    sign_args *a = static_cast<sign_args *>(ctx);
    switch (val) {
    case 1: return take_positional(&a->files, arg);
    case OPT_KEY: a->key = arg; return 0;
    case OPT_OUTPUT: a->output = arg; return 0;
    default: a->signature = arg; return 0; // OPT_SIGNATURE
    }
}

// The arguments of a command that takes IMAGE --key FILE, with the one of
// --output and --signature that it knows: ARGS_OK or an ARGS_ code.
int read_sign_args(int argc, char **argv, int known, sign_args *a)
{
    *a = {};
    a->files.wanted = 1;
    int r = parse_pack_args(argc, argv, sign_options, take_sign_option, a);
    if (r == ARGS_OK)
        r = require_positional(&a->files, "IMAGE");
    // Runs only when parsing and the IMAGE check succeeded, so a help request or an earlier
    // refusal keeps its code. With known equal to OPT_OUTPUT, a missing --key or a given
    // --signature is refused.
    if (r == ARGS_OK && (!a->key || (known != OPT_OUTPUT && a->output) ||
                         (known != OPT_SIGNATURE && a->signature))) {
        say("%s takes IMAGE --key FILE and %s\n", argv[0],
            known == OPT_OUTPUT ? "[--output FILE]" : "[--signature FILE]");
        r = ARGS_REFUSED;
    }
    return r;
}

// Signs the digest of the plain image rather than the file's bytes, so a scrambled image needs no
// rewriting. Returns 0 or -14.
int sign_image(const char *image, const char *key_path, const char *output)
{
    secret_key key;
    uint8_t digest[DIGEST_BYTES];
    // The key is read first, so an unusable key ends the command before the image is digested.
    if (read_secret_key(key_path, &key) < 0 || digest_plain_image(image, digest) < 0)
        return -14;
    image_signature sig;
    sign_digest(&key, digest, &sig);
    // Without --output the name is the image path plus a suffix: "a.img" gives "a.img.sig". The
    // string stays alive for the error message below.
    std::string path = output ? output : std::string(image) + ".sig";
    if (write_new_file(path.c_str(), signature_text(&sig), 0644, false) < 0) {
        say("failed to write signature,%m,%s\n", path.c_str());
        return -14;
    }
    return 0;
}

// Checks one image against one public key. sig_path is null when --signature was not given; the
// image path is passed along with it.
int verify_image(const char *image, const char *key_path, const char *sig_path)
{
    signature_check c;
    // The slot must exist before its address is handed to read_public_key. The store then holds
    // just the key named by --key.
    c.store.keys.resize(1);
    uint8_t digest[DIGEST_BYTES];
    // The order matters: the key and the signature are loaded into c before finish_signature_check
    // compares them with the digest. The first failure skips the remaining calls, and c.key is
    // used below only when all four succeeded.
    if (read_public_key(key_path, &c.store.keys[0]) < 0 ||
        read_image_signature(image, sig_path, &c) < 0 || digest_plain_image(image, digest) < 0 ||
        finish_signature_check(&c, digest) < 0)
        return -14;
    say("good signature,key %s,%s\n", key_id_text(c.key->id).c_str(), image);
    return 0;
}

// sign (known is OPT_OUTPUT) or verify (OPT_SIGNATURE): the command's status.
int run_sign_command(int argc, char **argv, int known)
{
    // Exit statuses keep two failures apart: 64 for a refused command line, 1 when signing or
    // checking itself failed.
    sign_args a;
    int r = read_sign_args(argc, argv, known, &a);
    if (r != ARGS_OK)
        return args_status(r);
    const char *image = a.files.values[0];
    int done = known == OPT_OUTPUT ? sign_image(image, a.key, a.output)
                                   : verify_image(image, a.key, a.signature);
    return done == 0 ? 0 : PACK_EXIT_FAILED;
}

} // namespace

int pack_keygen(int argc, char **argv)
{
    // With --help as the sole option, which parse_pack_args answers itself, the callback sees
    // nothing but positional arguments and can ignore its val. The lambda captures nothing, as it
    // must to convert to a plain pack_take; names travels through ctx.
    const option keygen_options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    positional_args names = {};
    names.wanted = 1;
    int r = parse_pack_args(argc, argv, keygen_options,
                            [](int, const char *arg, void *ctx) {
                                return take_positional(static_cast<positional_args *>(ctx), arg);
                            },
                            &names);
    if (r == ARGS_OK)
        r = require_positional(&names, "NAME");
    if (r != ARGS_OK)
        return args_status(r);
    return write_key_pair(names.values[0]) == 0 ? 0 : PACK_EXIT_FAILED;
}

int pack_sign(int argc, char **argv) { return run_sign_command(argc, argv, OPT_OUTPUT); }

int pack_verify(int argc, char **argv) { return run_sign_command(argc, argv, OPT_SIGNATURE); }
