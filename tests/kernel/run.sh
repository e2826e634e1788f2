#!/usr/bin/env bash
# The kernel machine: Debian's own kernel, booted under qemu-system (TCG, no
# KVM needed) with a busybox initramfs. There the kernel's nandsim (and, on
# amd64, mtdram) drivers give real MTD NAND and NOR partitions and a virtio
# disk stands in for the eMMC, and the real brantle (linux backend) installs
# an image built by brantle-pack; guest.sh checks the partitions with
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
arch=${2:-amd64}
cache=$build/kernel
mkdir -p "$cache"

# A machine that cannot run has not passed: it fails unless told to skip.
skip() {
  if [ "${BRANTLE_KERNEL_SKIP:-0}" = 1 ]; then
    echo "kernel machine ($arch): skipped: $*"
    exit 0
  fi
  echo "kernel machine ($arch): cannot run: $* (BRANTLE_KERNEL_SKIP=1 skips it)" >&2
  exit 1
}

# What each machine is made of. Debian's armmp kernel has neither mtdram nor
# CFI flash drivers, so the armhf machine has no NOR partition.
case $arch in
  amd64)
    qemu_pkg=qemu-system-x86 qemu_exe=qemu-system-x86_64 kernel_pkg=linux-image-amd64
    machine=(-machine pc -cpu max) console=ttyS0 with_nor=1 cc=cc
    disk=(-drive "file=$cache/emmc.img,if=virtio,format=raw")
    wanted_modules="mtd nand nandsim mtdram virtio_pci virtio_blk" ;;
  armhf)
    qemu_pkg=qemu-system-arm qemu_exe=qemu-system-arm kernel_pkg=linux-image-armmp:armhf
    machine=(-machine virt -cpu cortex-a15) console=ttyAMA0 with_nor=0 cc=arm-linux-gnueabihf-gcc
    disk=(-drive "if=none,file=$cache/emmc.img,format=raw,id=emmc" -device virtio-blk-device,drive=emmc)
    wanted_modules="nandsim virtio_mmio virtio_blk" ;;
  *) echo "usage: tests/kernel/run.sh [BUILD_DIR [amd64|armhf]]" >&2; exit 64 ;;
esac

# Our programs first: nothing is installed for a build that lacks them.
pack=$build/brantle-pack
[ -x "$build/emulated/brantle-pack" ] && pack=$build/emulated/brantle-pack # a cross build
for exe in brantle "$pack" test_kernel; do
  [ -x "$build/${exe#$build/}" ] || skip "$build/${exe#$build/} has not been built"
done

host_packages=("$qemu_pkg" busybox-static mtd-utils libubootenv-tool)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "missing packages ${missing[*]} (install them as root)"
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null ||
    skip "packages ${missing[*]} cannot be installed"
fi
qemu=$(command -v "$qemu_exe") || skip "$qemu_exe not found"

# fetch_unpacked DIR PACKAGE...: the packages downloaded by name and
# unpacked into DIR, once.
fetch_unpacked() {
  local dir=$1
  shift
  [ -e "$dir/unpacked" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir/debs"
  (cd "$dir/debs" && apt-get download -q "$@" >/dev/null 2>&1) || return 1
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
  rm -rf "$dir/debs"
  touch "$dir/unpacked"
}

# The kernel: the package that linux-image-amd64 (or -armmp) points at.
kernel_dir=$cache/$arch
if [ ! -e "$kernel_dir/unpacked" ]; then
  image_pkg=$(apt-cache depends "$kernel_pkg" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1) || true
  [ -n "$image_pkg" ] || skip "the package $kernel_pkg is not known to apt"
  fetch_unpacked "$kernel_dir" "$image_pkg" || skip "$image_pkg cannot be downloaded"
fi
vmlinuz=$(ls "$kernel_dir"/root/boot/vmlinuz-* | head -1)
release=${vmlinuz##*/vmlinuz-}
modules=$kernel_dir/root/lib/modules/$release

# The initramfs, made afresh on every run: busybox, the modules in load
# order, our programs and the checking tools with their libraries, the
# test image and the files it was built from.
fs=$cache/initramfs-$arch
rm -rf "$fs"
mkdir -p "$fs"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,run,etc,var/lock,lib,modules,work}

if [ "$arch" = amd64 ]; then
  tools=
  # Copies each program and the shared libraries it loads, at their paths.
  with_libraries() {
    local exe lib
    for exe in "$@"; do
      mkdir -p "$fs$(dirname "$exe")"
      cp -L "$exe" "$fs$exe"
      for lib in $(ldd "$exe" | grep -o '/[^ ]*'); do
        mkdir -p "$fs$(dirname "$lib")"
        cp -L "$lib" "$fs$lib"
      done
    done
  }
else
  # The target's busybox and checking tools, from Debian's armhf packages;
  # their libraries and the cross toolchain's C library go to /lib.
  tools=$cache/tools-$arch/root
  fetch_unpacked "$cache/tools-$arch" busybox-static:$arch mtd-utils:$arch \
    libubootenv-tool:$arch libubootenv0.1:$arch zlib1g:$arch || skip "the $arch tools cannot be downloaded"
  arm_library() {
    local dir
    for dir in "$tools/lib/arm-linux-gnueabihf" "$tools/usr/lib/arm-linux-gnueabihf" "$build/debs/root/lib/arm-linux-gnueabihf" \
               "$build/debs/root/usr/lib/arm-linux-gnueabihf" /usr/arm-linux-gnueabihf/lib; do
      [ -e "$dir/$1" ] && { echo "$dir/$1"; return; }
    done
    skip "no $arch library $1"
  }
  copy_needed() {
    local so lib
    for so in $(arm-linux-gnueabihf-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$fs/lib/$so" ] && continue
      lib=$(arm_library "$so")
      cp -L "$lib" "$fs/lib/$so"
      copy_needed "$lib"
    done
  }
  with_libraries() {
    local exe
    for exe in "$@"; do
      case $exe in "$fs"/*) ;; *) mkdir -p "$fs$(dirname "$exe")"; cp -L "$tools$exe" "$fs$exe"; exe=$fs$exe ;; esac
      copy_needed "$exe"
    done
    cp -L /usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3 "$fs/lib/"
  }
fi
cp "${tools:-}/bin/busybox" "$fs/bin/busybox"
with_libraries /usr/sbin/nanddump /usr/sbin/nandwrite /usr/sbin/flash_erase /usr/bin/fw_printenv /usr/bin/fw_setenv
cp "$build/brantle" "$build/test_kernel" "$fs/work/"
with_libraries "$fs/work/brantle" "$fs/work/test_kernel"

# Modules: each one after the modules it depends on (from its .modinfo).
module_file() { find "$modules/kernel" -name "$1.ko" -o -name "${1//_/-}.ko" | head -1; }
built_in() { grep -q "/${1}.ko$" "$modules/modules.builtin" 2>/dev/null; }
module_deps() { tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | tr ',' ' '; }
loaded=" "
load_order() {
  local name=$1 file dep
  case $loaded in *" $name "*) return ;; esac
  built_in "$name" && return
  file=$(module_file "$name")
  [ -n "$file" ] || skip "the kernel $release has no module $name"
  for dep in $(module_deps "$file"); do load_order "$dep"; done
  loaded="$loaded$name "
  cp "$file" "$fs/modules/"
  echo "${file##*/}" >>"$fs/modules/order"
}
touch "$fs/modules/order"
for m in $wanted_modules; do load_order "$m"; done

"$cc" -shared -fPIC -O2 -Wall -Wextra -Werror -o "$fs/work/memwrite_shim.so" \
  "$here/shim/memwrite_shim.c" -ldl || echo "kernel machine: the MEMWRITE counter cannot be built"
cp "$here/guest.sh" "$fs/init"
chmod +x "$fs/init"
echo "with_nor=$with_nor" >"$fs/work/machine"
bash "$here/make_image.sh" "$pack" "$fs/work" "$with_nor"

initrd=$cache/initrd-$arch.gz
(cd "$fs" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$initrd"
emmc=$cache/emmc.img
rm -f "$emmc"
truncate -s 16M "$emmc"

console_log=$cache/console-$arch.log
echo "kernel machine ($arch): booting $release under $qemu_exe (TCG)"
status=0
# -nic none: the guests need no network, and the default network card's
# option ROM (efi-*.rom) is missing where qemu came without its recommends.
timeout 900 "$qemu" -accel tcg "${machine[@]}" -m 768 -smp 1 -display none -no-reboot \
  -nic none -monitor none -serial "file:$console_log" -kernel "$vmlinuz" -initrd "$initrd" \
  -append "console=$console panic=-1 quiet loglevel=3" "${disk[@]}" </dev/null || status=$?
# The serial line ends its lines with CR LF.
console=$console_log.txt
tr -d '\r' <"$console_log" >"$console"
sed -n '/^kernel machine/p; /^ok /p; /^not ok /p; /^#/p' "$console"
[ $status -eq 0 ] || { echo "kernel machine: qemu ended with status $status"; tail -40 "$console"; exit 1; }
summary=$(grep -a '^kernel machine: [0-9]* passed, [0-9]* failed' "$console" | tail -1) || true
if [ -z "$summary" ]; then
  echo "kernel machine: the guest ended without its summary; the console said:"
  tail -40 "$console"
  exit 1
fi
echo "$summary" | grep -q ' 0 failed$' || { echo "kernel machine: checks failed (console: $console)"; exit 1; }
