// The lines that brantle(1) quotes in its STRICT BY DESIGN section are the
// lines brantle prints: each is looked for in the output of brantle and
// brantle-sim on images broken in the ways the section names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "image/rom_image.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/sdk_stream.h"

namespace {

// Quoted lines that need a state these images cannot make: a partition in
// use, a backup request, a walk that ends early inside the ROM's length.
// The install tests show them.
const char *const NOT_MADE_HERE[] = {"is mounted on", "is attached to", "target ...", "for backup",
                                     "the walk ends at"};

std::string section(const std::string &page, const std::string &title)
{
    size_t from = page.find(".SH \"" + title + "\"");
    if (from == std::string::npos)
        return "";
    size_t to = page.find("\n.SH", from + 1);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The quoted texts of a section's running text, its lines joined as roff
// fills them.
std::vector<std::string> quoted_texts(const std::string &text)
{
    std::istringstream in(text);
    std::string line, filled;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '.')
            filled += line + " ";
    std::vector<std::string> out;
    for (size_t at = filled.find('"'); at != std::string::npos; at = filled.find('"', at + 1)) {
        size_t end = filled.find('"', at + 1);
        if (end == std::string::npos)
            break;
        out.push_back(filled.substr(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

// A quoted line as a pattern: \fIN\fR a number, \fIcomputed\fR and
// \fIstored\fR hexadecimal, any other italic word and "..." some text.
// (std::regex would do, but GCC 12 warns inside it under the sanitizers.)
struct piece {
    enum { TEXT, DIGITS, HEX, ANY } kind;
    std::string text;
};

std::vector<piece> pattern_of(const std::string &q)
{
    std::vector<piece> p;
    auto text = [&](const std::string &t) {
        if (p.empty() || p.back().kind != piece::TEXT)
            p.push_back({piece::TEXT, ""});
        p.back().text += t;
    };
    for (size_t i = 0; i < q.size(); i++) {
        if (q.compare(i, 3, "\\fI") == 0) {
            size_t end = q.find("\\fR", i);
            std::string word = q.substr(i + 3, end - i - 3);
            p.push_back({word == "N" ? piece::DIGITS : word == "computed" || word == "stored" ? piece::HEX : piece::ANY, ""});
            i = end + 2;
        } else if (q.compare(i, 2, "\\-") == 0) {
            text("-");
            i++;
        } else if (q.compare(i, 3, "...") == 0) {
            p.push_back({piece::ANY, ""});
            i += 2;
        } else {
            text(std::string(1, q[i]));
        }
    }
    return p;
}

bool matches(const std::vector<piece> &p, size_t k, const std::string &line, size_t at)
{
    if (k == p.size())
        return at == line.size();
    const piece &x = p[k];
    if (x.kind == piece::TEXT)
        return line.compare(at, x.text.size(), x.text) == 0 && matches(p, k + 1, line, at + x.text.size());
    const char *allowed = x.kind == piece::DIGITS ? "0123456789" : x.kind == piece::HEX ? "0123456789abcdef" : nullptr;
    for (size_t end = at + 1; end <= line.size(); end++) {
        if (allowed && !strchr(allowed, line[end - 1]))
            return false;
        if (matches(p, k + 1, line, end))
            return true;
    }
    return false;
}

const char LAYOUT[] = "mtd3 nor size=0x40000 erasesize=0x10000 writesize=1\n"
                      "mtd4 nand size=0x800000 erasesize=0x20000 writesize=2048 oobsize=64\n"
                      "mtd5 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64\n";

struct broken {
    const char *what;
    std::string image;
};

std::string text_of(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i * 7919 % 10007) + " of the kernel\n";
    return s.substr(0, n);
}

// Two blocks: an LZMA kernel onto mtd4 and a checked plain block onto mtd5.
std::string image_of(const std::string &kernel_payload)
{
    block_fields kernel{.id = 4, .cypher = ROM_BLK_CT_CYPHER1, .payload = kernel_payload};
    block_fields plain{.id = 5, .name = "plain", .check = BLK_CHECK_CRC, .payload = text_of(5000)};
    return make_rom(rom_fields{}, {make_block(kernel), make_block(plain)});
}

std::vector<broken> broken_images()
{
    const std::string stream = sdk_lzma_stream(text_of(100000), 3, 0, 2);
    std::string longer_size = stream;
    for (int k = 0; k < 8; k++) // the size in the stream's header, little-endian, doubled
        longer_size[size_t(5 + k)] = char((uint64_t(200000) >> (8 * k)) & 0xff);
    const std::string good = image_of(stream);
    const size_t second = HEADER_SIZE + get_be32(good, HEADER_SIZE + BLK_FIELD(total));
    auto with = [&](size_t header, size_t field, uint32_t value) {
        std::string s = good;
        put_be32(s, header + field, value);
        reseal_header(s, header);
        return s;
    };
    std::string bad_payload = good;
    bad_payload[second + HEADER_SIZE + 10] ^= 1;
    const uint32_t second_total = get_be32(good, second + BLK_FIELD(total));
    std::string grown = with(second, BLK_FIELD(length), 1000000);
    put_be32(grown, second + BLK_FIELD(total), 1000128);
    reseal_header(grown, second);
    return {
        {"an LZMA stream cut short", image_of(stream.substr(0, stream.size() / 2))},
        {"a sized stream whose data ends early", image_of(longer_size)},
        {"a file cut short", good.substr(0, second + 1000)},
        {"a block past the ROM's length", grown},
        {"a total below 128", with(HEADER_SIZE, BLK_FIELD(total), 100)},
        {"a total below hsize + length", with(second, BLK_FIELD(total), second_total - 64)},
        {"a length of 0xfffffff0", with(second, BLK_FIELD(length), 0xfffffff0)},
        {"a payload whose check fails", bad_payload},
        {"more blocks in the ROM header", with(0, ROM_FIELD(blocks), 3)},
        {"a ROM length that ends after the first block", with(0, ROM_FIELD(length), uint32_t(second - HEADER_SIZE))},
    };
}

// A device folder as the runs below want it: the layout, and the files
// below /etc/brantle that are given.
void make_device(const temp_dir &dir, const std::vector<std::pair<std::string, std::string>> &etc)
{
    std::filesystem::remove_all(dir.file("brantle-device"));
    std::filesystem::create_directories(dir.file("brantle-device/etc/brantle/keys"));
    write_file(dir.file("brantle-device/layout"), LAYOUT);
    for (const auto &[name, text] : etc)
        write_file(dir.file("brantle-device/etc/brantle/" + name), text);
}

// What brantle -i, -x and brantle-sim -e (also with -f force) print for an
// image; and -e on a device that names another board or has a key file that
// cannot be read.
std::string output_for(const broken &b)
{
    temp_dir dir;
    write_file(dir.file("fw.rom"), b.image);
    struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> etc;
    } runs[] = {
        {{BRANTLE_EXE, "-i", "fw.rom", "-f", "crc"}, {}},
        {{BRANTLE_EXE, "-x", "fw.rom"}, {}},
        {{BRANTLE_SIM_EXE, "-e", "fw.rom"}, {}},
        {{BRANTLE_SIM_EXE, "-e", "fw.rom", "-f", "force"}, {}},
        {{BRANTLE_SIM_EXE, "-e", "fw.rom"}, {{"board", "dev_id=99\n"}}},
        {{BRANTLE_SIM_EXE, "-e", "fw.rom", "-f", "force"}, {{"keys/a.pub", "not a key\n"}}},
    };
    std::string out;
    for (const auto &run : runs) {
        make_device(dir, run.etc);
        out += run_program(run.args, dir.path).out + "\n";
    }
    return out;
}

} // namespace

TEST(StrictDoc, EveryQuotedLineIsPrinted)
{
    std::string text = section(read_file(std::string(BRANTLE_SOURCE_DIR) + "/man/brantle.1"), "STRICT BY DESIGN");
    std::vector<std::string> lines = quoted_texts(text);
    ASSERT_FALSE(lines.empty()) << "no STRICT BY DESIGN section with quoted lines in man/brantle.1";
    std::vector<std::string> printed;
    for (const broken &b : broken_images()) {
        std::istringstream in(output_for(b));
        for (std::string line; std::getline(in, line);)
            printed.push_back(line);
    }
    for (const std::string &q : lines) {
        bool elsewhere = false;
        for (const char *phrase : NOT_MADE_HERE)
            elsewhere = elsewhere || q.find(phrase) != std::string::npos;
        if (elsewhere)
            continue;
        std::vector<piece> p = pattern_of(q);
        bool found = false;
        for (const std::string &line : printed)
            found = found || matches(p, 0, line, 0);
        EXPECT_TRUE(found) << "man/brantle.1 quotes \"" << q << "\", which none of the broken images prints";
    }
}
