#!/usr/bin/env bash
# The kernel machine (machine.sh): the real brantle (linux backend) installs
# an image built by brantle-pack onto the kernel's nandsim and mtdram
# partitions and a virtio disk; guest.sh checks the partitions with
# nanddump and fw_printenv, and test_kernel runs the flash layer's tests on
# the same partitions.
#   bash tests/kernel/run.sh [BUILD_DIR [ARCH]]
#     amd64 (default): BUILD_DIR is a native build (default: build), booted
#       on qemu-system-x86_64 with linux-image-amd64;
#     armhf: BUILD_DIR is a cross build with tests (scripts/cross-build
#       armhf), booted on qemu-system-arm's virt machine with
#       linux-image-armmp, the shipped ARM binary writing the partitions.
# Needs qemu-system-x86 (or qemu-system-arm), busybox-static, mtd-utils,
# libubootenv-tool and the kernel package (downloaded, not installed); as
# root it installs what is missing. Where something cannot be had it says so
# and fails, unless BRANTLE_KERNEL_SKIP=1, when it says so and passes.
# Downloads and unpacked packages stay under BUILD_DIR/kernel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
. "$here/machine.sh"
machine_kind "${2:-amd64}" "$build/kernel"
# Our programs first: nothing is installed for a build that lacks them.
pack=$build/brantle-pack
[ -x "$build/emulated/brantle-pack" ] && pack=$build/emulated/brantle-pack # a cross build
for exe in brantle "$pack" test_kernel; do
  [ -x "$build/${exe#$build/}" ] || skip "$build/${exe#$build/} has not been built"
done
machine_host

# Our programs and the checking tools with their libraries, the test image
# and the files it was built from.
machine_initramfs "$here/guest.sh"
with_libraries /usr/sbin/nanddump /usr/sbin/nandwrite /usr/sbin/flash_erase /usr/bin/fw_printenv /usr/bin/fw_setenv
cp "$build/brantle" "$build/test_kernel" "$fs/work/"
with_libraries "$fs/work/brantle" "$fs/work/test_kernel"
# A static brantle never loads the MEMWRITE counter: its shared twin does.
if [ -x "$build/brantle-shared" ]; then
  cp "$build/brantle-shared" "$fs/work/"
  with_libraries "$fs/work/brantle-shared"
fi
"$cc" -shared -fPIC -O2 -Wall -Wextra -Werror -o "$fs/work/memwrite_shim.so" \
  "$here/shim/memwrite_shim.c" -ldl || echo "kernel machine: the MEMWRITE counter cannot be built"
bash "$here/make_image.sh" "$pack" "$fs/work" "$with_nor"

machine_boot
sed -n '/^kernel machine/p; /^ok /p; /^not ok /p; /^#/p' "$console"
[ $machine_status -eq 0 ] || { echo "kernel machine: qemu ended with status $machine_status"; tail -40 "$console"; exit 1; }
summary=$(grep -a '^kernel machine: [0-9]* passed, [0-9]* failed' "$console" | tail -1) || true
if [ -z "$summary" ]; then
  echo "kernel machine: the guest ended without its summary; the console said:"
  tail -40 "$console"
  exit 1
fi
echo "$summary" | grep -q ' 0 failed$' || { echo "kernel machine: checks failed (console: $console)"; exit 1; }
