#!/usr/bin/env bash
# The main job: builds brantle, makes a sample ROM image with brantle-pack and
# shows it with `brantle -i`, the listing of every block with its checks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brantle brantle-sim brantle-pack >/dev/null

work=build/demo
rm -rf "$work" && mkdir -p "$work"
seq 1 60000 > "$work/kernel.bin"
seq -f "root file system of the sample image, line %g" 1 5000 > "$work/rootfs.bin"
head -c 4096 /dev/zero | tr '\0' '\252' > "$work/uboot.bin"

pack=build/brantle-pack
rom="$work/sample.rom"
"$pack" create "$rom" --dev-id 7 --dev-name sample --oem-name brantle --version 1.0 --cid 1,2,3 >/dev/null
"$pack" add "$rom" "$work/uboot.bin"  --type nor  --id 1 --name u-boot --check crc >/dev/null
"$pack" add "$rom" "$work/kernel.bin" --type nand-raw --id 4 --name kernel --cypher cypher1 --check crc >/dev/null
"$pack" add "$rom" "$work/rootfs.bin" --type nand-raw --id 5 --name rootfs --cypher cypher4 --check checksum >/dev/null
"$pack" scramble "$rom" --cypher cypher4 --format-version 4 >/dev/null

echo "\$ brantle -i $rom -f crc"
build/brantle -i "$rom" -f crc

echo
echo "\$ brantle -x $rom   (in $work/out)"
mkdir -p "$work/out"
(cd "$work/out" && ../../brantle -x ../sample.rom | grep '^extract to')
cmp "$work/out/1-4-nand-raw-kernel" "$work/kernel.bin"
cmp "$work/out/2-5-nand-raw-rootfs" "$work/rootfs.bin"
echo "extracted kernel and rootfs match their sources"
