#!/usr/bin/env bash
# Builds the kernel machine's test image with brantle-pack, and the source
# file of every block beside it (guest.sh compares the partitions with
# them). Every source is a run of numbered lines, so that a page or block
# in the wrong place never matches.
#   make_image.sh BRANTLE_PACK FOLDER [WITH_NOR]   (WITH_NOR 0: no NOR block)
set -euo pipefail
pack=$(realpath "$1")
with_nor=${3:-1}
cd "$2"

# make_source NAME BYTES: BYTES bytes of lines numbered from 1, marked with
# NAME, into NAME.bin.
make_source() { (set +o pipefail; seq -f "$1 %07g" 1 $(($2 / 10 + 1)) | head -c "$2" >"$1.bin"); }

# The block layout of the partitions is in guest.sh.
make_source raw 307300     # NAND raw onto mtd1: crosses the bad block 1, a short last page
make_source oob 316800     # NAND page records (2048 + 64) onto mtd2: 150 pages, over the bad block 2
make_source nor 204805     # LZMA onto the NOR mtd9 (mtdram), write unit 1
make_source emmc 1049576   # cypher4 onto the eMMC stand-in: a short last sector
make_source kernel 204800  # NAND raw onto mtd7, whose block 0 is bad; its backup goes to mtd5

"$pack" create fw.rom --dev-id 7 --dev-name kernel-machine --version 1.0 >/dev/null
"$pack" add fw.rom raw.bin --type nand-raw --id 1 --name raw --check crc >/dev/null
"$pack" add fw.rom oob.bin --type nand-oob --id 2 --name oob --check crc >/dev/null
[ "$with_nor" = 0 ] ||
  "$pack" add fw.rom nor.bin --type nor --id 9 --name nor --cypher cypher1 --check crc >/dev/null
"$pack" add fw.rom emmc.bin --type emmc --id 1 --name emmc --cypher cypher4 --check checksum >/dev/null
"$pack" add fw.rom kernel.bin --type nand-raw --id 7 --name kernel --check crc >/dev/null

# The page records alone, for installing them once with MEMWRITE and once
# through the two-step fallback.
"$pack" create oob.rom --dev-id 7 --dev-name kernel-machine --version 1.0 >/dev/null
"$pack" add oob.rom oob.bin --type nand-oob --id 2 --name oob --check crc >/dev/null

# The 4096 + 224 chip that guest.sh loads last (its BCH layout leaves OOB
# bytes 2..167 free): a raw block over a bad block with a short last page,
# and 80 page records whose OOB bytes are data where free and 0xff elsewhere
# (the good-block marker, the ECC), so that nandwrite -o, which writes every
# OOB byte but the ECC, puts down what brantle does.
make_source raw4k 600000
make_source rec4k-data $((80 * 4096))
make_source rec4k-free $((80 * 166))
ff() { (set +o pipefail; tr '\0' '\377' </dev/zero | head -c "$1"); }
for i in $(seq 0 79); do
  dd if=rec4k-data.bin bs=4096 skip=$i count=1 status=none
  ff 2
  dd if=rec4k-free.bin bs=166 skip=$i count=1 status=none
  ff 56
done >rec4k.bin
rm rec4k-data.bin rec4k-free.bin
"$pack" create large.rom --dev-id 7 --dev-name kernel-machine --version 1.0 >/dev/null
"$pack" add large.rom raw4k.bin --type nand-raw --id 1 --name raw4k --check crc >/dev/null
"$pack" add large.rom rec4k.bin --type nand-oob --id 2 --name rec4k --check crc >/dev/null

# Every image signed with a key that the machine trusts (guest.sh puts
# release.pub into /etc/brantle/keys); the secret half stays out of it.
"$pack" keygen release >/dev/null
"$pack" sign fw.rom --key release.key >/dev/null
"$pack" sign oob.rom --key release.key >/dev/null
"$pack" sign large.rom --key release.key >/dev/null
rm release.key
