/*
 * Translates the text of option arguments into numbers. Single words are looked up in tables by
 * find_word; comma lists of words go through each_word, which hands every piece to a lambda; id
 * lists are walked directly with read_decimal. The parse functions add the message and the -22 on
 * refusal, while the helpers under them only return false.
 */
#include "cli/option_words.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/rom_image.h"

namespace {

struct word_row {
    const char *word;
    int32_t value;
    // True when the word matches in any letter case: "SCRIPT" is accepted as a type, "BIN" is not.
    bool any_case;
};

const word_row type_words[] = {
    {"none", ROM_BLK_T_NONE, false},         {"bin", ROM_BLK_T_BIN, false},
    {"tool", ROM_BLK_T_TOOL, false},         {"file", ROM_BLK_T_FILE, false},
    {"nand-raw", ROM_BLK_T_NAND_RAW, false}, {"nand-oob", ROM_BLK_T_NAND_OOB, false},
    {"nor", ROM_BLK_T_NOR_RAW, false},       {"script", ROM_BLK_T_SCRIPT, true},
    {"exe", ROM_BLK_T_EXECUTE, true},        {"emmc", ROM_BLK_T_EMMC_RAW, false},
};

const word_row cypher_words[] = {
    {"none", ROM_BLK_CT_NONE, true},    {"cypher1", ROM_BLK_CT_CYPHER1, true},
    {"c1", ROM_BLK_CT_CYPHER1, true},   {"7zip", ROM_BLK_CT_CYPHER1, true},
    {"cypher2", ROM_BLK_CT_CYPHER2, true}, {"c2", ROM_BLK_CT_CYPHER2, true},
    {"gzip", ROM_BLK_CT_CYPHER2, true}, {"cypher3", ROM_BLK_CT_CYPHER3, true},
    {"c3", ROM_BLK_CT_CYPHER3, true},   {"cypher4", ROM_BLK_CT_CYPHER4, true},
    {"c4", ROM_BLK_CT_CYPHER4, true},   {"AES", ROM_BLK_CT_AES, true},
    {"DES", ROM_BLK_CT_DES, true},
};

const word_row data_words[] = {
    {"raw", ROM_BLK_DT_RAW, false},
    {"file", ROM_BLK_DT_FILE, false},
};

// On a miss *value stays as it was, so a refused word does not disturb an earlier setting.
template <size_t N> bool find_word(const word_row (&rows)[N], const char *word, int32_t *value)
{
    for (const word_row &row : rows) {
        bool same = row.any_case ? strcasecmp(row.word, word) == 0 : strcmp(row.word, word) == 0;
        if (same) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

// Calls take(word) for each word between commas, on a copy of the list of
// whatever length; false when take refuses a word (or there is no memory).
template <class F> bool each_word(const char *list, F &&take)
{
    // strtok_r cuts words apart by writing NULs into the text. Working on a copy keeps the
    // caller's list whole for the message that quotes it on refusal.
    heap_buffer copy(strlen(list) + 1);
    if (!copy)
        return false;
    char *words = reinterpret_cast<char *>(copy.data);
    strcpy(words, list);
    char *save = nullptr;
    // strtok_r skips empty pieces: ",force,," yields just "force", and an empty list yields no
    // word at all and succeeds.
    for (char *word = strtok_r(words, ",", &save); word; word = strtok_r(nullptr, ",", &save))
        if (!take(word))
            return false;
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "pad=0x" and one or two hexadecimal digits; anything after them is ignored.
bool read_pad(const char *word, int32_t *pad)
{
    static const char prefix[] = "pad=0x";
    if (strncmp(word, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *digits = word + sizeof prefix - 1;
    int high = hex_digit(digits[0]);
    if (high < 0)
        return false;
    // Reading digits[1] stays inside the string, because digits[0] was a digit and at worst the
    // closing NUL follows. "pad=0xF" gives 15, "pad=0xFF" gives 15 * 16 + 15 = 255.
    int low = hex_digit(digits[1]);
    *pad = low < 0 ? high : high * 16 + low;
    return true;
}

} // namespace

int parse_type_word(const char *word, int32_t *type)
{
    if (find_word(type_words, word, type))
        return 0;
    say("unknown type,'%s'\n", word);
    return -22;
}

int parse_cypher_word(const char *word, int32_t *cypher)
{
    if (find_word(cypher_words, word, cypher))
        return 0;
    say("unknown cypher type,'%s'\n", word);
    return -22;
}

int parse_data_word(const char *word, int32_t *data)
{
    if (find_word(data_words, word, data))
        return 0;
    say("unknown data type,'%s'\n", word);
    return -22;
}

bool read_decimal(const char *text, int32_t *value)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    // end == text means no digits were found. The two bounds matter where long is wider than 32
    // bits: 3000000000 then fits a long but not an int32_t.
    if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = int32_t(v);
    return true;
}

int parse_id_list(const char *list, tool_options *o)
{
    // Each list starts afresh, so a later -o replaces an earlier one instead of adding to it.
    o->option_count = 0;
    // In "3,7" the first read stops at the comma and the next starts at 7. A trailing comma is
    // accepted, since pos then stands on the closing NUL; "3,,7" is refused, since the second read
    // starts on a comma. Ids beyond the limit are not read, so they cannot refuse the list.
    for (const char *pos = list; *pos && o->option_count < MAX_OPTION_IDS;) {
        if (!read_decimal(pos, &o->option_ids[o->option_count])) {
            say("invalid option ids,'%s'\n", list);
            return -22;
        }
        o->option_count++;
        const char *comma = strchr(pos, ',');
        if (!comma)
            break;
        pos = comma + 1;
    }
    return 0;
}

int parse_flags_list(const char *list, int32_t *flags)
{
    // Collected apart from *flags, which is written only once the whole list is accepted. crc and
    // checksum clear the check bits before setting their own, so in "crc,checksum" the last one
    // holds, while force and tool add up.
    int32_t value = 0;
    bool ok = each_word(list, [&value](const char *word) {
        if (strcmp(word, "force") == 0)
            value |= BLK_FLAG_FORCE;
        else if (strcmp(word, "tool") == 0)
            value |= BLK_FLAG_TOOL;
        else if (strcmp(word, "crc") == 0)
            value = (value & ~BLK_CHECK_MASK) | BLK_CHECK_CRC << 8;
        else if (strcmp(word, "checksum") == 0)
            value = (value & ~BLK_CHECK_MASK) | BLK_CHECK_CHECKSUM << 8;
        else
            return false;
        return true;
    });
    if (!ok) {
        say("unknown flags,'%s'\n", list);
        return -22;
    }
    *flags = value;
    return 0;
}

int parse_align_list(const char *list, int32_t *block_align, int32_t *pad)
{
    // Words take effect as they are read, and a value that no word names keeps what it had. In
    // "block-align,page-align" the later word wins and leaves 0.
    bool ok = each_word(list, [block_align, pad](const char *word) {
        if (strcmp(word, "block-align") == 0)
            *block_align = 1;
        else if (strcmp(word, "page-align") == 0)
            *block_align = 0;
        else
            return read_pad(word, pad);
        return true;
    });
    if (!ok) {
        say("unknown align options,'%s'\n", list);
        return -22;
    }
    return 0;
}
