// Temporary: replaced by the real brantle-pack.
#include "cli/programs.h"
int brantle_pack_main(int, char **) { return 70; }
