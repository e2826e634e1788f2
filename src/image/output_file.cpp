#include "image/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

const char *unusable_output(int out_fd, int image_fd)
{
    struct stat out, image;
    if (fstat(out_fd, &out) < 0 || !S_ISREG(out.st_mode))
        return "not a regular file";
    if (fstat(image_fd, &image) == 0 && out.st_dev == image.st_dev && out.st_ino == image.st_ino)
        return "it is the image itself";
    return nullptr;
}

int empty_output(int out_fd)
{
    struct stat st;
    if (fstat(out_fd, &st) < 0)
        return -1;
    return st.st_size > 0 ? ftruncate(out_fd, 0) : 0;
}
