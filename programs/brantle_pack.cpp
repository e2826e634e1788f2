// brantle-pack: builds block files and ROM images on a workstation.
#include "packtool/pack_commands.h"

int main(int argc, char **argv)
{
    return brantle_pack_main(argc, argv);
}
