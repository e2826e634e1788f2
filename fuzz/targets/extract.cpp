// -x and -x -g of an arbitrary image into a scratch folder: every file lands
// directly inside the output folder, nothing else appears beside it, and the
// image stays byte for byte as it was.
#include <filesystem>
#include <system_error>

#include "fuzz/support/scratch.h"
#include "walk/list_image.h"

namespace {

constexpr uint32_t ASK_PAYLOAD_CHECKS = 0x100;

// Only the image and the output folder beside each other.
void check_nothing_beside()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(scratch_dir(), ec)) {
        std::string name = entry.path().filename().string();
        if (name != "image.rom" && name != "out")
            fuzz_fail("extraction wrote %s beside its output folder", name.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string image = scratch_path("image.rom");
    static const std::string outdir = scratch_folder("out");
    put_file(image, data, size);
    for (int header = 0; header <= 1; header++) {
        int rc = list_image(image.c_str(), outdir.c_str(), header ? 0 : ASK_PAYLOAD_CHECKS, header, 1);
        if (rc != 0 && rc != -14)
            fuzz_fail("list_image returned %d with header switch %d", rc, header);
        if (!file_holds(image, data, size))
            fuzz_fail("extraction with header switch %d changed its image", header);
        check_nothing_beside();
        check_plain_files(outdir, "", "extraction");
        empty_dir(outdir);
    }
    return 0;
}
