#pragma once
// End-to-end runs of brantle-pack and brantle in a scratch folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

// Firmware-like bytes: text lines, zero stretches and noise; several 64 KiB
// pieces long, so that every chunked path sees more than one piece.
std::string firmware_bytes(size_t n);

// An executable found on PATH, or "" when there is none.
std::string find_program(const std::string &name);

class PackTool : public testing::Test {
protected:
    temp_dir dir;

    // brantle-pack with the arguments, run in the scratch folder.
    run_result pack(const std::vector<std::string> &args);
    // brantle with the arguments, run in folder (the scratch folder by default).
    run_result brantle(const std::vector<std::string> &args, const std::string &folder = "");

    std::string file(const std::string &name) const { return dir.file(name); }
    // A fresh image "name" with one block per entry of sources, all with
    // the given block options added.
    void make_image(const std::string &name, const std::vector<std::vector<std::string>> &adds);
};
