#include "install/install.h"

#include <cerrno>

#include "base/options.h"
#include "base/say.h"
#include "image/read_watch.h"
#include "install/block_check.h"
#include "install/interrupt.h"
#include "platform/platform.h"
#include "walk/listing.h"

int execute_block(block_buffer *b, int image_fd, uint64_t offset, uint32_t flags, int n,
                  int forced, block_report *report, bool refused)
{
    block_report ignored{};
    block_report *r = report ? report : &ignored;
    *r = {};
    if (read_block_header(image_fd, offset, b) < 0)
        return -14;
    const blk_header *h = &b->head;
    // what the install takes of the header: its fields, and the rest its hsize claims
    uint32_t used = h->hsize.get() > HEADER_SIZE ? h->hsize.get() : HEADER_SIZE;
    image_bytes_taken(image_fd, b, used < b->got ? used : b->got, offset);
    if (g_options.verbose)
        print_dec("blk header", h->hsize.get());
    if (!block_total_usable(offset, h->total.get(), n))
        return -14;
    if (h->hsize.get() > MAX_BLK_HSIZE) {
        say("suck ,invalid blk header size,%d\n", int(h->hsize.get()));
        return 0;
    }
    r->sized = true;
    if (interrupt_caught())
        return -EINTR; // before its partition is opened
    block_checks checks;
    {
        plat_phase phase("block_check");
        checks = check_block(b, image_fd, offset, flags);
    }
    if (g_options.verbose)
        print_blk_header(h, checks.hcrc_good, checks.payload, &INSTALL_FORMS);
    int64_t result = -14; // a block the preflight refused fails unopened: it said why
    if (!refused) {
        plat_phase phase(forced > 0 ? "backup" : "install");
        result = install_block(h, image_fd, uint32_t(offset + h->hsize.get()), h->length.get(),
                               forced, r);
    }
    if (result >= 0)
        return 0;
    if (result == -EINTR)
        return -EINTR; // the walk stops whatever -s says
    r->failed = true;
    if (!g_options.skipbad)
        return -14;
    say("!!!!!!<<<skip %d bad block>>>!!!!!!\n", n);
    return 0;
}
