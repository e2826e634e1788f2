// brantle and brantle-sim: the same program over the linux or the emulated device.
#include "cli/programs.h"

int main(int argc, char **argv)
{
    return brantle_main(argc, argv);
}
