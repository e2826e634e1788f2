#pragma once
// brantle-pack's main flow, for programs/brantle_pack.cpp.
int brantle_pack_main(int argc, char **argv);

// The commands of brantle-pack: each given its own arguments (argv[0] is
// the command's name) and returning the exit status.
int pack_create(int argc, char **argv);
int pack_add(int argc, char **argv);
int pack_block(int argc, char **argv);
int pack_scramble(int argc, char **argv);
int pack_unrle(int argc, char **argv);
int pack_keygen(int argc, char **argv);
int pack_sign(int argc, char **argv);
int pack_verify(int argc, char **argv);
