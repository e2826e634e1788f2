/*
 * Checks an opened output through its descriptor rather than its path, and empties it only when it
 * holds bytes.
 */
#include "image/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

bool same_file(int a, int b)
{
    struct stat sa, sb;
    // Inode numbers are unique only within one device, so both must match.
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

const char *unusable_output(int out_fd, int image_fd)
{
    struct stat out;
    if (fstat(out_fd, &out) < 0 || !S_ISREG(out.st_mode))
        return "not a regular file";
    if (same_file(out_fd, image_fd))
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
