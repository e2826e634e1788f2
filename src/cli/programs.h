#pragma once
// brantle's main flow; programs/brantle.cpp is a thin main over it.
int brantle_main(int argc, char **argv);
