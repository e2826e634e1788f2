#include "packtool/pack_args.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/say.h"

int parse_number(const char *option, const char *text, uint32_t *value)
{
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    // Digits only: strtoull alone would let a sign or blanks through.
    const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    bool well_formed = digits[0] != '\0' && strspn(digits, allowed) == strlen(digits);
    errno = 0;
    unsigned long long v = well_formed ? strtoull(digits, nullptr, hex ? 16 : 10) : 0;
    if (!well_formed || errno == ERANGE || v > UINT32_MAX) {
        say("invalid number for --%s,'%s'\n", option, text);
        return -22;
    }
    *value = uint32_t(v);
    return 0;
}

int parse_text(const char *option, const char *text, char *field, size_t width)
{
    size_t len = strlen(text);
    if (len > width) {
        say("--%s '%s' is longer than %zu characters\n", option, text, width);
        return -22;
    }
    memset(field, 0, width);
    memcpy(field, text, len);
    return 0;
}

namespace {

int refuse_option(int code, char **argv)
{
    const char *arg = argv[optind - 1];
    if (code == ':') {
        say("option '%s' needs an argument\n", arg);
        return ARGS_REFUSED;
    }
    // A short option is named by its letter: inside a cluster such as -xy,
    // optind has not moved past the cluster yet.
    bool short_option = optopt > 0 && optopt < 256 && strncmp(arg, "--", 2) != 0;
    if (short_option)
        say("unknown option '-%c'\n", optopt);
    else
        say("unknown option '%s'\n", arg);
    return ARGS_REFUSED;
}

} // namespace

int parse_pack_args(int argc, char **argv, const option *options, pack_take take, void *ctx)
{
    optind = 0; // restart getopt, whatever ran before
    opterr = 0;
    // "-": other arguments come back in order as val 1; ":": a missing
    // argument is ':' rather than '?'.
    int code;
    while ((code = getopt_long(argc, argv, "-:", options, nullptr)) != -1) {
        if (code == '?' || code == ':')
            return refuse_option(code, argv);
        if (code == 'h') {
            print_pack_usage();
            return ARGS_HELP;
        }
        if (take(code, optarg, ctx) != 0)
            return ARGS_REFUSED;
    }
    for (int i = optind; i < argc; i++) // what follows "--"
        if (take(1, argv[i], ctx) != 0)
            return ARGS_REFUSED;
    return ARGS_OK;
}

int take_positional(positional_args *p, const char *arg)
{
    if (p->count >= p->wanted) {
        say("unexpected argument '%s'\n", arg);
        return -22;
    }
    p->values[p->count++] = arg;
    return 0;
}

int require_positional(const positional_args *p, const char *names)
{
    if (p->count < p->wanted) {
        say("missing %s\n", names);
        return -22;
    }
    return 0;
}
