// Temporary: replaced by the real main flow.
#include "cli/programs.h"
int brantle_main(int, char **) { return 70; }
