#pragma once
// Files written beside the image (extracted blocks, simulation files).

// Whether the two descriptors name one file.
bool same_file(int a, int b);

// Why an output that opened must still not be written: it is not a plain
// file of its own, or it is the image being read. nullptr when it may be.
const char *unusable_output(int out_fd, int image_fd);

// Empties an output that holds bytes; 0, or -1 with errno. A new, empty
// file is left as it is: truncating even an empty file makes ext4 write it
// back at close, as for a replaced one, and the writer would then wait for
// its own data to reach the disk.
int empty_output(int out_fd);
