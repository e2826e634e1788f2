#pragma once
// The programs' main flows; programs/*.cpp are thin mains over these.
int brantle_main(int argc, char **argv);
int brantle_pack_main(int argc, char **argv);
