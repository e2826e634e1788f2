/*
 * Creates a ROM image file made of one header and no blocks. The cid arguments are checked first,
 * then the header is completed in memory, checksum included, and only after that is the file
 * opened and written in one call. As opening truncates the file, a refused cid count leaves an
 * existing image untouched.
 */
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/checksum.h"
#include "image/rom_image.h"
#include "pack/pack.h"
#include "pack/text_field.h"

namespace {

void fill_rom_header(rom_header *h, uint32_t dev_id, const char *dev_name, const char *oem_name,
                     const char *version, uint32_t hw_id, uint32_t sw_id, const uint8_t *cid,
                     int cid_count, uint32_t flags)
{
    // Clearing first leaves length, blocks and unused cid entries at zero, which suits an image
    // without blocks.
    std::memset(h, 0, sizeof *h);
    h->magic.set(ROM_MAGIC);
    h->hsize.set(HEADER_SIZE);
    h->format.set(2);
    h->flags.set(flags);
    h->verify.set(0xffffffff);
    h->dev_id.set(dev_id);
    copy_text_field(h->dev_name, dev_name, sizeof h->dev_name);
    copy_text_field(h->oem_name, oem_name, sizeof h->oem_name);
    copy_text_field(h->version, version, sizeof h->version);
    h->hw_id.set(hw_id);
    h->sw_id.set(sw_id);
    if (cid_count > 0)
        std::memcpy(h->cid, cid, size_t(cid_count));
    // Computed last, once the other fields hold their final values; a later change to the header
    // needs a new hcrc, as in update_rom_header.
    h->hcrc.set(header_crc(h, HEADER_SIZE));
}

} // namespace

int create_rom(const char *path, uint32_t dev_id, const char *dev_name, const char *oem_name,
               const char *version, uint32_t hw_id, uint32_t sw_id, const uint8_t *cid,
               int cid_count, uint32_t flags)
{
    if (cid_count < 0 || cid_count > ROM_CID_COUNT || (cid_count > 0 && !cid)) {
        say("invalid rom cid count,%d,at most %d\n", cid_count, ROM_CID_COUNT);
        return -14;
    }
    rom_header h;
    fill_rom_header(&h, dev_id, dev_name, oem_name, version, hw_id, sw_id, cid, cid_count, flags);
    unique_fd fd(::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0) {
        say("failed to open rom,%m,%s\n", path);
        return -14;
    }
    if (::write(fd.get(), &h, sizeof h) != ssize_t(sizeof h)) {
        say("failed to write rom,%m,%s\n", path);
        return -14;
    }
    return 0;
}
