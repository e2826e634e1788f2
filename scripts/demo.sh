#!/usr/bin/env bash
# The main job: builds brantle, makes a sample ROM image with brantle-pack,
# makes an emulated device and installs the image onto it with brantle-sim,
# then shows the boot environment before and after and, per partition, what
# was written and whether it equals the payload.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brantle brantle-sim brantle-pack >/dev/null

work=build/demo
rm -rf "$work" && mkdir -p "$work/src"
src=$work/src
pack=build/brantle-pack
sim=$PWD/build/brantle-sim

# The payloads.
seq 1 60000 > "$src/kernel.bin"
seq -f "root file system of the sample image, line %g" 1 5000 > "$src/rootfs.bin"
head -c 4096 /dev/zero | tr '\0' '\252' > "$src/u-boot.bin"
seq -f "data partition, record %06g" 1 4000 > "$src/data.bin"
printf '#!/bin/sh\necho installed\n' > "$src/post.sh"
# 64 NAND page records: 2048 bytes of page data, then 64 OOB bytes whose free
# region (bytes 2 to 39) carries a page number.
seq -f "spare page %g" 1 20000 > "$src/pages.bin"
truncate -s $((64 * 2048)) "$src/pages.bin"
for page in $(seq 0 63); do
  dd if="$src/pages.bin" bs=2048 skip="$page" count=1 status=none
  printf '\377\377'; printf 'oob of page %-26d' "$page"; head -c 24 /dev/zero | tr '\0' '\377'
done > "$src/records.bin"

# The image: every kind of partition, and a script block that is not installed.
rom=$work/sample.rom
"$pack" create "$rom" --dev-id 7 --dev-name sample --oem-name brantle --version 1.0 >/dev/null
"$pack" add "$rom" "$src/u-boot.bin"  --type nor      --id 1 --name u-boot  --check crc >/dev/null
"$pack" add "$rom" "$src/kernel.bin"  --type nand-raw --id 7 --name kernel  --cypher cypher1 --check crc >/dev/null
"$pack" add "$rom" "$src/rootfs.bin"  --type nand-raw --id 8 --name rootfs  --cypher cypher4 --check checksum >/dev/null
"$pack" add "$rom" "$src/records.bin" --type nand-oob --id 9 --name spare   >/dev/null
"$pack" add "$rom" "$src/data.bin"    --type emmc     --id 2 --name data    --check crc >/dev/null
"$pack" add "$rom" "$src/post.sh"     --type script   --id 0 --name post    >/dev/null

# The device: the environment on mtd3 asks for the kernel backup (onto mtd5).
dev=$work/device
mkdir -p "$dev/dev"
cat > "$dev/layout" <<'EOF'
mtd1       nor   size=0x40000  erasesize=0x10000
mtd3       nor   size=0x20000  erasesize=0x10000
mtd5       nand  size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64
mtd7       nand  size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x20000
mtd8       nand  size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64
mtd9       nand  size=0x40000  erasesize=0x20000 writesize=2048 oobsize=64 oobfree=2:38
mmcblk0p2  emmc  size=0x400000 sector=512
EOF
printf 'bootcmd=nand read 0x80000000 kernel; bootm\nfwup_bk_kernel=1\nfwup_mode=update\n' > "$work/env.txt"
mkenvimage -s 4096 -o "$dev/dev/mtd3" "$work/env.txt"
echo "$PWD/$dev/dev/mtd3 0x0 0x1000" > "$work/fw_env.config"

echo "environment before:"
fw_printenv -c "$work/fw_env.config" | sed 's/^/  /'
echo
echo "\$ brantle-sim -e sample.rom -f crc"
(cd "$work" && BRANTLE_SIM_ROOT=device "$sim" -e sample.rom -f crc) && status=0 || status=$?
echo "exit status $status"
echo
echo "environment after:"
fw_printenv -c "$work/fw_env.config" | sed 's/^/  /'
echo

# A partition's data as the tool wrote it: NAND data steps over bad blocks,
# and page records leave only their page data in the partition.
part_data() { # name [bad block offset]
  local file=$dev/dev/$1
  [ "${1#mmcblk}" != "$1" ] && file=$dev/dev/block/$1
  if [ -n "${2:-}" ]; then
    head -c $(($2)) "$file"; tail -c +$(($2 + 0x20000 + 1)) "$file"
  else
    cat "$file"
  fi
}
show() { # partition, what, payload file, [bad block offset]
  local size
  size=$(stat -c %s "$3")
  if cmp -s -n "$size" <(part_data "$1" "${4:-}") "$3"; then
    printf '  %-10s %-25s %7d bytes written, equal to the payload\n' "$1" "$2" "$size"
  else
    printf '  %-10s %-25s %7d bytes written, NOT equal to the payload\n' "$1" "$2" "$size"
    status=1
  fi
}
echo "partitions:"
show mtd1       "u-boot (NOR, plain)"        "$src/u-boot.bin"
show mtd7       "kernel (NAND, LZMA)"        "$src/kernel.bin" 0x20000
show mtd5       "kernel backup (NAND)"       "$src/kernel.bin"
show mtd8       "rootfs (NAND, cypher4)"     "$src/rootfs.bin"
show mtd9       "spare (NAND, page + OOB)"   "$src/pages.bin"
show mmcblk0p2 "data (eMMC)"                "$src/data.bin"
oob=$(head -c $((5 * 64)) "$dev/dev/mtd9.oob" | tr -c '[:print:]' '.' | grep -o 'oob of page [0-9]*' | head -2 | tr '\n' ',')
echo "  mtd9 OOB areas carry the records' free bytes: ${oob%,}"
exit "$status"
