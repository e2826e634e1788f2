# The kernel machine, sourced by tests/kernel/run.sh and bench/kernel: Debian's
# own kernel booted under qemu-system (TCG, no KVM needed) with a busybox
# initramfs, where the kernel's nandsim (and, on amd64, mtdram) drivers give
# real MTD NAND and NOR partitions and a virtio disk stands in for the eMMC.
#
#   machine_kind ARCH CACHE                 what the machine is made of; sets
#       arch, cache, with_nor, cc; nothing is installed yet
#   machine_host [PACKAGE...]               the host packages (qemu,
#       busybox-static, mtd-utils, libubootenv-tool and the PACKAGEs),
#       the kernel; sets qemu, vmlinuz, release, modules
#   machine_initramfs INIT                  a fresh initramfs folder $fs with
#       busybox, INIT as /init, the modules of $wanted_modules in load order
#       (fs/modules/order) and with_nor in fs/work/machine
#   with_libraries EXE...                   programs into $fs with their libraries
#   machine_boot [QEMU_OPTION...]           packs $fs, boots it with a 16 MiB
#       virtio disk ($cache/emmc.img), waits for the power-off; sets console
#       (the console text, CR removed) and machine_status
#
# skip TEXT ends the caller, saying why: with status 1, or 0 when
# BRANTLE_KERNEL_SKIP=1. Downloads and unpacked packages stay under CACHE.

# Where the guest-side files beside this one are.
machine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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
machine_kind() {
  arch=$1 cache=$2
  mkdir -p "$cache"
  case $arch in
    amd64)
      qemu_pkg=qemu-system-x86 qemu_exe=qemu-system-x86_64 kernel_pkg=linux-image-amd64
      machine=(-machine pc -cpu max) console_dev=ttyS0 with_nor=1 cc=cc
      disk=(-drive "file=$cache/emmc.img,if=virtio,format=raw")
      wanted_modules="mtd nand nandsim mtdram virtio_pci virtio_blk" ;;
    armhf)
      qemu_pkg=qemu-system-arm qemu_exe=qemu-system-arm kernel_pkg=linux-image-armmp:armhf
      machine=(-machine virt -cpu cortex-a15) console_dev=ttyAMA0 with_nor=0 cc=arm-linux-gnueabihf-gcc
      disk=(-drive "if=none,file=$cache/emmc.img,format=raw,id=emmc" -device virtio-blk-device,drive=emmc)
      wanted_modules="nandsim virtio_mmio virtio_blk" ;;
    *) echo "usage: tests/kernel/run.sh [BUILD_DIR [amd64|armhf]]" >&2; exit 64 ;;
  esac
}

machine_packages() {
  local p missing=()
  for p in "$qemu_pkg" busybox-static mtd-utils libubootenv-tool "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || skip "missing packages ${missing[*]} (install them as root)"
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null ||
    skip "packages ${missing[*]} cannot be installed"
}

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
machine_kernel() {
  local kernel_dir=$cache/$arch image_pkg
  if [ ! -e "$kernel_dir/unpacked" ]; then
    image_pkg=$(apt-cache depends "$kernel_pkg" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1) || true
    [ -n "$image_pkg" ] || skip "the package $kernel_pkg is not known to apt"
    fetch_unpacked "$kernel_dir" "$image_pkg" || skip "$image_pkg cannot be downloaded"
  fi
  vmlinuz=$(ls "$kernel_dir"/root/boot/vmlinuz-* | head -1)
  release=${vmlinuz##*/vmlinuz-}
  modules=$kernel_dir/root/lib/modules/$release
}

machine_host() {
  machine_packages "$@"
  qemu=$(command -v "$qemu_exe") || skip "$qemu_exe not found"
  machine_kernel
}

# Copies each program and the shared libraries it loads, at their paths
# (amd64); on armhf the target's programs from Debian's armhf packages, their
# libraries and the cross toolchain's C library in /lib.
with_libraries() {
  if [ "$arch" = amd64 ]; then
    local exe lib
    for exe in "$@"; do
      mkdir -p "$fs$(dirname "$exe")"
      cp -L "$exe" "$fs$exe"
      for lib in $(ldd "$exe" | grep -o '/[^ ]*'); do
        mkdir -p "$fs$(dirname "$lib")"
        cp -L "$lib" "$fs$lib"
      done
    done
    return
  fi
  local exe
  for exe in "$@"; do
    case $exe in "$fs"/*) ;; *) mkdir -p "$fs$(dirname "$exe")"; cp -L "$tools$exe" "$fs$exe"; exe=$fs$exe ;; esac
    copy_needed "$exe"
  done
  cp -L /usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3 "$fs/lib/"
}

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

# Modules: each one after the modules it depends on (from its .modinfo).
module_file() { find "$modules/kernel" -name "$1.ko" -o -name "${1//_/-}.ko" | head -1; }
built_in() { grep -q "/${1}.ko$" "$modules/modules.builtin" 2>/dev/null; }
module_deps() { tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | tr ',' ' '; }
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

# The initramfs, made afresh on every run.
machine_initramfs() {
  fs=$cache/initramfs-$arch
  rm -rf "$fs"
  mkdir -p "$fs"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,run,etc,var/lock,lib,modules,work}
  tools=
  if [ "$arch" != amd64 ]; then
    tools=$cache/tools-$arch/root
    fetch_unpacked "$cache/tools-$arch" busybox-static:$arch mtd-utils:$arch \
      libubootenv-tool:$arch libubootenv0.1:$arch zlib1g:$arch || skip "the $arch tools cannot be downloaded"
  fi
  cp "${tools:-}/bin/busybox" "$fs/bin/busybox"
  loaded=" "
  touch "$fs/modules/order"
  local m
  for m in $wanted_modules; do load_order "$m"; done
  cp "$1" "$fs/init"
  cp "$machine_dir/guest_common.sh" "$fs/work/"
  chmod +x "$fs/init"
  echo "with_nor=$with_nor" >"$fs/work/machine"
}

machine_boot() {
  local initrd=$cache/initrd-$arch.gz emmc=$cache/emmc.img console_log=$cache/console-$arch.log
  (cd "$fs" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$initrd"
  rm -f "$emmc"
  truncate -s 16M "$emmc"
  echo "kernel machine ($arch): booting $release under $qemu_exe (TCG)"
  machine_status=0
  # -nic none: the guests need no network, and the default network card's
  # option ROM (efi-*.rom) is missing where qemu came without its recommends.
  timeout 900 "$qemu" -accel tcg "${machine[@]}" -m 768 -smp 1 -display none -no-reboot \
    -nic none -monitor none -serial "file:$console_log" -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=$console_dev panic=-1 quiet loglevel=3" "${disk[@]}" "$@" </dev/null || machine_status=$?
  # The serial line ends its lines with CR LF.
  console=$console_log.txt
  tr -d '\r' <"$console_log" >"$console"
}
