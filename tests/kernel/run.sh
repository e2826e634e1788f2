#!/usr/bin/env bash
# The kernel machine: Debian's own amd64 kernel, booted under qemu-system
# (TCG, no KVM needed) with a busybox initramfs. There the kernel's nandsim
# and mtdram drivers give real MTD NAND and NOR partitions and a virtio
# disk stands in for the eMMC, and the real brantle (linux backend) installs
# an image built by brantle-pack; guest.sh checks the partitions with
# nanddump and fw_printenv, and test_kernel runs the flash layer's tests on
# the same partitions.
#   bash tests/kernel/run.sh [BUILD_DIR]      (default: build)
# Needs qemu-system-x86, busybox-static, mtd-utils, libubootenv-tool and the
# linux-image-amd64 package (downloaded, not installed); as root it installs
# what is missing, and where something cannot be had it says so and passes.
# The kernel package and its unpacked files are kept under BUILD_DIR/kernel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cache=$build/kernel
mkdir -p "$cache"

skip() {
  echo "kernel machine: skipped: $*"
  exit 0
}

host_packages=(qemu-system-x86 busybox-static mtd-utils libubootenv-tool)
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
qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 not found"
for exe in brantle brantle-pack test_kernel; do
  [ -x "$build/$exe" ] || skip "$build/$exe has not been built"
done

# The kernel: the package linux-image-amd64 points at, unpacked once.
kernel_root=$cache/root
if [ ! -e "$cache/unpacked" ]; then
  image_pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
  [ -n "$image_pkg" ] || skip "the package linux-image-amd64 is not known to apt"
  (cd "$cache" && apt-get download -q "$image_pkg" >/dev/null 2>&1) || skip "$image_pkg cannot be downloaded"
  rm -rf "$kernel_root"
  dpkg-deb -x "$cache/$image_pkg"_*.deb "$kernel_root"
  rm -f "$cache/$image_pkg"_*.deb
  touch "$cache/unpacked"
fi
vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* | head -1)
release=${vmlinuz##*/vmlinuz-}
modules=$kernel_root/lib/modules/$release/kernel

# The initramfs, made afresh on every run: busybox, the modules in load
# order, our programs and the checking tools with their libraries, the
# test image and the files it was built from.
fs=$cache/initramfs
rm -rf "$fs"
mkdir -p "$fs"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,etc,var/lock,modules,work}
cp /bin/busybox "$fs/bin/busybox"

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
with_libraries "$(command -v nanddump)" "$(command -v fw_printenv)" "$(command -v fw_setenv)"
cp "$build/brantle" "$build/test_kernel" "$fs/work/"
with_libraries "$fs/work/brantle" "$fs/work/test_kernel"

# Modules: each one after the modules it depends on (from its .modinfo).
module_file() { find "$modules" -name "$1.ko" -o -name "${1//_/-}.ko" | head -1; }
module_deps() { tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | tr ',' ' '; }
loaded=" "
load_order() {
  local name=$1 file dep
  case $loaded in *" $name "*) return ;; esac
  file=$(module_file "$name")
  [ -n "$file" ] || skip "the kernel $release has no module $name"
  for dep in $(module_deps "$file"); do load_order "$dep"; done
  loaded="$loaded$name "
  cp "$file" "$fs/modules/"
  echo "${file##*/}" >>"$fs/modules/order"
}
for m in mtd nand nandsim mtdram virtio_pci virtio_blk; do load_order "$m"; done

cp "$here/guest.sh" "$fs/init"
chmod +x "$fs/init"
bash "$here/make_image.sh" "$build/brantle-pack" "$fs/work"

initrd=$cache/initrd.gz
(cd "$fs" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$initrd"
emmc=$cache/emmc.img
rm -f "$emmc"
truncate -s 16M "$emmc"

console=$cache/console.log
echo "kernel machine: booting $release under qemu-system-x86_64 (TCG)"
status=0
timeout 600 "$qemu" -accel tcg -machine pc -cpu max -m 768 -smp 1 -display none -no-reboot \
  -monitor none -serial "file:$console" -kernel "$vmlinuz" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -drive "file=$emmc,if=virtio,format=raw" </dev/null || status=$?
# The serial line ends its lines with CR LF.
tr -d '\r' <"$console" >"$console.txt"
console=$console.txt
sed -n '/^kernel machine/p; /^ok /p; /^not ok /p; /^#/p' "$console"
[ $status -eq 0 ] || { echo "kernel machine: qemu ended with status $status"; tail -40 "$console"; exit 1; }
summary=$(grep -a '^kernel machine: [0-9]* passed, [0-9]* failed' "$console" | tail -1) || true
if [ -z "$summary" ]; then
  echo "kernel machine: the guest ended without its summary; the console said:"
  tail -40 "$console"
  exit 1
fi
echo "$summary" | grep -q ' 0 failed$' || { echo "kernel machine: checks failed (console: $console)"; exit 1; }
