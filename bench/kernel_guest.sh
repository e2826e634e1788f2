#!/bin/busybox sh
# /init of the benchmark's kernel machine (bench/kernel): brantle -e beside
# flashcp (NOR, mtdram) and flash_erase + nandwrite -p (NAND, nandsim), the
# pairs alternated, then brantle's phases; every line for the host starts
# with "bench ", and the last one is "bench done".
#
# nandsim: 2048-byte pages, 128 KiB erase blocks, 1024 blocks; parts=
#   mtd0-2  8 blocks each (not used)
#   mtd3    8 blocks: the boot environment
#   mtd4    NAND_BLOCKS blocks: the NAND target
#   mtd5    the rest
# mtdram: mtd6, NOR_KIB KiB with 64 KiB erase blocks: the NOR target, as
# large as its payload, so that flashcp and brantle erase the same blocks.
. /work/guest_common.sh # with_nor, load_modules
. /work/sizes     # NAND_BLOCKS NOR_KIB RUNS
say() { echo "bench $*"; }
finish() {
  say done
  sync
  reboot -f
}

refused=$(load_modules "id_bytes=0xec,0xf1,0x00,0x95 parts=8,8,8,8,$NAND_BLOCKS" \
  "total_size=$NOR_KIB erase_size=64") || { say "failed: $refused"; finish; }
grep -q '^mtd6: .*"mtdram test device"' /proc/mtd || { say "failed: mtd6 is not mtdram: $(cat /proc/mtd | tr '\n' ';')"; finish; }
say "machine: $(grep -c ^processor /proc/cpuinfo) processor, $(uname -r), clock source $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource)"

# A valid environment with the variables of an update, as on a device.
echo "/dev/mtd3 0x0 0x1000 0x20000" >/etc/fw_env.config
printf 'fwup_bk_kernel=0\nfwup_bk_rfs=0\nbootcmd=run boot\n' >/tmp/env.default
fw_setenv -f /tmp/env.default keepme yes >/dev/null 2>&1 || { say "failed: fw_setenv"; finish; }

cd /work
t() { ./bench_tool time - /work "$@"; }
brantle_nor() { t ./brantle -e nor.rom; }
brantle_nor_crc() { t ./brantle -e nor-crc.rom; }
flashcp_nor() { t flashcp nor.bin /dev/mtd6; }
brantle_nand() { t ./brantle -e nand.rom; }
brantle_nand_crc() { t ./brantle -e nand-crc.rom; }
# The reference's two programs, timed each and summed.
erase_write_nand() {
  set -- $(t flash_erase -q /dev/mtd4 0 0) $(t nandwrite -q -p /dev/mtd4 nand.bin)
  echo "$(awk -v a="$1" -v b="$4" 'BEGIN { printf "%.6f", a + b }') $2 $(($3 + $6))"
}

# pair WHAT A B: RUNS runs of each, in turn and each time in the other order;
# one "bench pair WHAT i a_seconds b_seconds a_rss status" line a run.
pair() {
  what=$1 a=$2 b=$3 i=0
  while [ $i -lt "$RUNS" ]; do
    if [ $((i % 2)) -eq 0 ]; then
      ra=$($a); rb=$($b)
    else
      rb=$($b); ra=$($a)
    fi
    set -- $ra $rb
    say "pair $what $i $1 $4 $2 $(($3 + $6))"
    i=$((i + 1))
  done
}

# Each side once, outside the count: the device files and caches warm.
brantle_nor >/dev/null; flashcp_nor >/dev/null; brantle_nand >/dev/null; erase_write_nand >/dev/null
pair nor brantle_nor flashcp_nor
pair nor-crc brantle_nor_crc flashcp_nor
pair nand brantle_nand erase_write_nand
pair nand-crc brantle_nand_crc erase_write_nand
dd if=/dev/mtd6 bs=65536 2>/dev/null | cmp -s - nor.bin && say "check: mtd6 holds the NOR payload" ||
  say "failed: mtd6 does not hold the NOR payload"
for what in nor nor-crc nand nand-crc; do
  say "phases $what"
  ./bench_tool phases "$RUNS" - /work ./brantle -e $what.rom | sed 's/^/bench /'
done
fw_printenv 2>&1 | tr '\n' ' ' | sed 's/^/bench env after: /'
echo
finish
