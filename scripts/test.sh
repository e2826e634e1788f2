#!/usr/bin/env bash
# Builds brantle and runs the whole test suite: a normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets, an armel
# build under qemu-user and the kernel machines (amd64 and armhf). Every build
# here treats warnings as errors (BRANTLE_WERROR), so a new warning fails it.
# BRANTLE_KERNEL_SKIP=1 passes over the kernel machines where they cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTLE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== normal build =="
run_suite build
echo "== the README's main job: scripts/demo.sh =="
bash scripts/demo.sh
echo "== sanitizer build (address, undefined) =="
run_suite build-asan -DBRANTLE_SANITIZE=ON
echo "== fuzz targets (20 s each) =="
bash fuzz/run 20
echo "== armel build, tests under qemu-user =="
# -O1: the quickest to compile of the optimised builds; the suite is the
# same as above, on the device's instruction set and 32-bit ABI.
bash scripts/cross-build armel -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DBRANTLE_WERROR=ON
ctest --test-dir build-armel -j "$jobs" --output-on-failure --timeout 600
echo "== kernel machine: brantle -e onto the kernel's MTD drivers under qemu-system =="
bash tests/kernel/run.sh build
echo "== kernel machine, armhf: the device's instruction set on its own kernel =="
# Only what the machine runs: brantle, brantle-pack and test_kernel.
BRANTLE_CROSS_TARGETS="brantle brantle-pack test_kernel" \
  bash scripts/cross-build armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DBRANTLE_WERROR=ON
bash tests/kernel/run.sh build-armhf armhf
