#include "install/readback/block_readback.h"

#include <cstdio>

#include "base/options.h"
#include "install/decode_stream.h"

namespace {

struct payload_source {
    const blk_header *head;
    int image_fd;
    uint32_t offset, length;
};

int replay_payload(void *ctx, lzma_sink sink, void *sink_ctx)
{
    auto *p = static_cast<const payload_source *>(ctx);
    int64_t r = decode_payload(p->head, p->image_fd, p->offset, p->length, sink, sink_ctx);
    return r < 0 ? -14 : 0;
}

} // namespace

int block_readback_start(block_readback *rb, const install_target *t, const blk_header *head,
                         int sim_fd, const char *sim_name)
{
    rb->on = g_options.readback && !g_options.discard;
    if (!rb->on)
        return 0;
    snprintf(rb->path, sizeof rb->path, "%s", sim_fd > 0 ? sim_name : t->path);
    rb->target = {rb->path, t->dev.get(), sim_fd, t->kind,
                  stream_data_mode(t->kind, head->type.get()), t->geo};
    return readback_layout_for(&rb->target, &rb->run.layout);
}

int block_readback_check(block_readback *rb, const blk_header *head, int image_fd,
                         uint32_t payload_offset, uint32_t length)
{
    if (!rb->on)
        return 0;
    payload_source source = {head, image_fd, payload_offset, length};
    return readback_verify(&rb->target, &rb->run.layout, &rb->run.sum, replay_payload, &source,
                           uint8_t(g_options.pad));
}
