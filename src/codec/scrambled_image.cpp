#include "codec/scrambled_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "base/say.h"
#include "codec/cypher.h"
#include "codec/scrambler.h"
#include "image/checksum.h"
#include "image/image_file.h"

int map_rom_image(const char *path, int prot, unique_map *map, mapped_image *img)
{
    uint8_t *addr = nullptr;
    size_t length = 0;
    if (map_image(path, &addr, &length, prot) == -1)
        return -14;
    map->addr = addr;
    map->length = length;
    *img = {addr, length};
    uint32_t magic = img->rom()->magic.get();
    if (magic != ROM_MAGIC) {
        errno = EINVAL;
        say("invalid ROM hdr magic,0x%08x\n", magic);
        return -14;
    }
    return 0;
}

int remap_writable(const char *path, unique_map *map, mapped_image *img)
{
    unique_fd fd(::open(path, O_RDWR));
    if (fd.get() < 0) {
        say("failed to open rom for writing,%m,%s,a scrambled rom is unscrambled in place and must be writable\n",
            path);
        return -14;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || uint64_t(st.st_size) != img->size) {
        errno = EINVAL;
        say("rom changed while it was read,%s\n", path);
        return -14;
    }
    void *addr = ::mmap(nullptr, size_t(img->size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (addr == MAP_FAILED) {
        say("failed to mmap rom,%m,%s\n", path);
        return -14;
    }
    unique_map writable(addr, size_t(img->size));
    if (memcmp(addr, img->addr, HEADER_SIZE) != 0) {
        errno = EINVAL;
        say("rom changed while it was read,%s\n", path);
        return -14;
    }
    // The old mapping goes only now: the comparison above read through it, and each earlier return
    // leaves map and img unchanged.
    map->reset();
    map->addr = addr;
    map->length = writable.length;
    writable.release();
    img->addr = static_cast<uint8_t *>(addr);
    return 0;
}

int check_rom_hsize(const mapped_image &img)
{
    // The header check reads 128 bytes: a larger header's CRC was never
    // checked, and no command could read the image once it is unscrambled.
    uint32_t hsize = img.rom()->hsize.get();
    // An hsize below 16 would make the tail length hsize - ROM_PLAIN_BYTES negative: 12 gives -4
    // as an int.
    if (hsize < ROM_PLAIN_BYTES || hsize > HEADER_SIZE || hsize > img.size) {
        errno = EINVAL;
        say("invalid ROM hdr size,%u,file size %llu\n", hsize, (unsigned long long)img.size);
        return -14;
    }
    return 0;
}

int check_block_extent(const blk_header &head, uint64_t off, const mapped_image &img)
{
    uint32_t total = head.total.get();
    // A walk advances by total, so a total of 0 would never move it on.
    if (total < HEADER_SIZE) {
        errno = EINVAL;
        say("invalid block total,%u at offset 0x%llx\n", total, (unsigned long long)off);
        return -14;
    }
    // off must not exceed img.size, or the difference wraps. With size 1000 and off 800, a total
    // of 200 passes and 201 fails.
    if (total > img.size - off) {
        errno = EINVAL;
        say("block at offset 0x%llx runs past the end of the image,total=%u\n", (unsigned long long)off, total);
        return -14;
    }
    return 0;
}

int scramble_range(bool encrypt, uint32_t type, uint8_t *data, uint32_t len, uint32_t piece)
{
    for (uint32_t pos = 0; pos < len;) {
        // A len of 300 with piece 128 runs as 128, 128 and 44. piece must not be 0, or pos would
        // stand still.
        int n = int(len - pos < piece ? len - pos : piece);
        uint8_t *at = data + pos;
        if (encrypt && cypher_encrypt(type, at, n) != n) {
            errno = EINVAL;
            say("encrypt blk data failed(off=%p,len=0x%x)\n", static_cast<void *>(at), n);
            return -14;
        }
        if (!encrypt && cypher_decrypt(type, at, n) != n) {
            errno = EINVAL;
            say("decrypt blk data failed(off=%p,len=0x%x)\n", static_cast<void *>(at), n);
            return -14;
        }
        pos += uint32_t(n);
    }
    return 0;
}

void seal_rom_header(const mapped_image &img)
{
    rom_header *rom = img.rom();
    // hcrc lies inside the header, so it is zeroed to keep the old value out of the new sum.
    rom->hcrc.set(0);
    rom->hcrc.set(header_crc(rom, rom->hsize.get()));
}

int plain_rom_header(uint8_t *rom, uint32_t hsize)
{
    mapped_image img{rom, hsize};
    if (format_version(img.rom()->format.get()) >= 4) {
        int tail = int(hsize - ROM_PLAIN_BYTES);
        if (cypher3_decode(rom + ROM_PLAIN_BYTES, tail) != tail) {
            errno = EINVAL;
            say("decrypt V4 hdr failed\n");
            return -14;
        }
    }
    img.rom()->format.set(2);
    seal_rom_header(img);
    return 0;
}

int decrypt_block_head(uint32_t type, const uint8_t *blk, blk_header *head)
{
    memcpy(head, blk, HEADER_SIZE);
    if (cypher_decrypt(type, reinterpret_cast<uint8_t *>(head), HEADER_SIZE) != int(HEADER_SIZE)) {
        errno = EINVAL;
        say("decrypt blk head failed(type=%d,len=%d)\n", int(type), int(HEADER_SIZE));
        return -14;
    }
    if (head->magic.get() != BLK_MAGIC) {
        errno = EINVAL;
        say("invalid block magic found:0x%08x\n", head->magic.get());
        return -14;
    }
    return 0;
}

int plain_block_bytes(uint32_t type, const blk_header &head, uint8_t *bytes, uint32_t from,
                      uint32_t to)
{
    if (from == 0)
        memcpy(bytes, &head, HEADER_SIZE);
    uint32_t start = from > head.hsize.get() ? from : head.hsize.get();
    if (start >= to)
        return 0;
    return scramble_range(false, type, bytes + (start - from), to - start, SCRAMBLE_PIECE);
}
