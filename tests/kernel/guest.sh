#!/bin/busybox sh
# /init of the kernel machine (busybox sh). Loads the flash drivers, installs
# /work/fw.rom with the real brantle, checks every partition with nanddump,
# the eMMC stand-in with cmp and the boot environment with fw_printenv, runs
# test_kernel, prints "kernel machine: N passed, M failed" and powers off.
#
# The partitions (nandsim: 2048-byte pages, 64 OOB bytes, 128 KiB erase
# blocks, 1024 blocks; parts= in erase blocks, the rest becomes mtd8):
#   mtd0  8 blocks   test_kernel (environment); chip block 0 bad
#   mtd1  16 blocks  NAND raw block, id 1; chip block 9 (its block 1) bad
#   mtd2  16 blocks  NAND page records, id 2; chip block 26 (its block 2) bad
#   mtd3  8 blocks   the boot environment
#   mtd4  8 blocks   test_kernel (erase, writers); chip block 49 (its block 1) bad
#   mtd5  16 blocks  the kernel backup copy
#   mtd6  8 blocks   (rfs backup, not asked for)
#   mtd7  16 blocks  the kernel block, id 7; chip block 80 (its block 0) bad
#   mtd8  the rest
#   mtd9  mtdram: 1 MiB NOR (kernel type MTD_RAM), 64 KiB erase blocks;
#         not on the armhf machine, whose kernel lacks mtdram
#   /dev/block/mmcblk0p1 -> /dev/vda, the 16 MiB virtio disk
. /work/guest_common.sh # with_nor, load_modules
export LD_LIBRARY_PATH=/lib # where the armhf machine keeps the target's libraries

passed=0
failed=0
pass() { echo "ok - $1"; passed=$((passed + 1)); }
fail() { echo "not ok - $1"; failed=$((failed + 1)); }
# check TEXT COMMAND...: the command's output is shown only when it fails.
check() {
  text=$1
  shift
  if "$@" >/tmp/check.out 2>&1; then
    pass "$text"
  else
    fail "$text"
    head -30 /tmp/check.out | sed 's/^/#   /'
  fi
}
finish() {
  echo "kernel machine: $passed passed, $failed failed"
  sync
  reboot -f
}

refused=$(load_modules "id_bytes=0xec,0xf1,0x00,0x95 parts=8,16,16,8,8,16,8,16 badblocks=0,9,26,49,80" \
  "total_size=1024 erase_size=64") || fail "$refused"
mkdir -p /dev/block
ln -s /dev/vda /dev/block/mmcblk0p1
nor=
[ "$with_nor" = 1 ] && nor=/dev/mtd9
for dev in /dev/mtd3 $nor /dev/vda; do
  [ -e $dev ] || { fail "the drivers made $dev"; finish; }
done
echo "# $(cat /proc/mtd | tr '\n' ';')"

# ff N: N bytes 0xff.
ff() { tr '\0' '\377' </dev/zero | head -c "$1"; }
# same FILE OFFSET LENGTH EXPECTED [EXPECTED_OFFSET]: LENGTH bytes of FILE
# from OFFSET equal those of EXPECTED.
same() {
  cmp -s -n "$3" "$1" "$4" "$2" "${5:-0}" ||
    { echo "$1 from $2 differs from $4 from ${5:-0} within $3 bytes"; return 1; }
}
# padded_with_ff FILE FROM TO: the bytes [FROM, TO) of FILE are all 0xff.
padded_with_ff() {
  ff $(($3 - $2)) >/tmp/ff.bin
  same "$1" "$2" $(($3 - $2)) /tmp/ff.bin
}
# dump DEVICE FILE [nanddump options]: the good blocks, bad ones left out.
dump() {
  dev=$1 file=$2
  shift 2
  nanddump -q --bb=skipbad "$@" -f "$file" "$dev"
}

# The environment before the install: the update asks for the kernel backup
# and carries marks that the end of the update removes.
echo "/dev/mtd3 0x0 0x1000 0x20000" >/etc/fw_env.config
# A blank partition has no environment: fw_setenv starts from the default
# one given, and adds its own variable.
cat >/tmp/env.default <<EOF
fwup_bk_kernel=1
fwup_mode=update
BOOTMODE=recovery
EOF
check "fw_setenv writes the environment the update starts from" \
  fw_setenv -f /tmp/env.default keepme yes

cd /work
# The MEMWRITE counter (an LD_PRELOAD shim) is loaded only by a brantle
# linked against the shared C library: the static one's twin.
counted_brantle=./brantle
[ -x ./brantle-shared ] && counted_brantle=./brantle-shared
# A trusted key and the board's identity: fw.rom installs with its
# signature beside it; the same bytes without one are refused unchanged.
mkdir -p /etc/brantle/keys
cp release.pub /etc/brantle/keys/
printf 'dev_id=7\ndev_name=kernel-machine\n' >/etc/brantle/board
cp fw.rom unsigned.rom
dump /dev/mtd1 /tmp/mtd1.before
./brantle -e unsigned.rom >/tmp/unsigned.log 2>&1
check "an image without its signature is refused" \
  grep -qx "failed to verify rom,no signature unsigned.rom.sig,unsigned.rom" /tmp/unsigned.log
dump /dev/mtd1 /tmp/mtd1.after
check "and mtd1 is as it was" cmp /tmp/mtd1.before /tmp/mtd1.after
rm unsigned.rom
./brantle -V -e fw.rom >/tmp/install.log 2>&1
status=$?
if [ $status -eq 0 ]; then pass "brantle -e fw.rom ends with status 0"; else
  fail "brantle -e fw.rom ends with status 0 (status $status)"
  tail -30 /tmp/install.log | sed 's/^/#   /'
fi
check "the install skipped the bad block of mtd1" grep -q "Bad block at 20000, from 20000 will be skipped" /tmp/install.log
check "the install skipped the bad block of mtd7" grep -q "Bad block at 0, from 0 will be skipped" /tmp/install.log
check "the kernel backup ran" grep -q "^kernel backup end" /tmp/install.log
check "the signature by the trusted key was verified" grep -q "^rom signature good,key " /tmp/install.log

# NAND raw: the data, then 0xff to the end of the page and of the partition.
dump /dev/mtd1 /tmp/mtd1.bin
check "mtd1 holds the NAND raw block over its bad block" same /tmp/mtd1.bin 0 307300 raw.bin
check "mtd1 is 0xff behind the data" padded_with_ff /tmp/mtd1.bin 307300 $((15 * 131072))

# NAND page records: page data as given, the OOB bytes of the free region
# (2..39 on this chip, from MEMGETOOBSEL) as given, the others the driver's.
dump /dev/mtd2 /tmp/mtd2.bin --oob
records_ok() {
  page=0
  while [ $page -lt 150 ]; do
    at=$((page * 2112))
    same /tmp/mtd2.bin $at 2048 oob.bin $at || return 1
    same /tmp/mtd2.bin $((at + 2050)) 38 oob.bin $((at + 2050)) || return 1
    page=$((page + 1))
  done
}
check "mtd2 holds the page data and free OOB bytes of all 150 records" records_ok
check "mtd2 OOB bytes 0 and 1 stay 0xff (good-block marker)" padded_with_ff /tmp/mtd2.bin 2048 2050

# NOR on mtdram, decoded from LZMA.
if [ -n "$nor" ]; then
  dd if=$nor of=/tmp/mtd9.bin bs=65536 2>/dev/null
  check "mtd9 (NOR) holds the decoded block" same /tmp/mtd9.bin 0 204805 nor.bin
  check "mtd9 is 0xff behind the data" padded_with_ff /tmp/mtd9.bin 204805 1048576
fi

# eMMC: unscrambled, the last sector padded.
dd if=/dev/vda of=/tmp/vda.bin bs=65536 count=17 2>/dev/null
check "the eMMC stand-in holds the unscrambled block" same /tmp/vda.bin 0 1049576 emmc.bin
check "the eMMC block's last sector is padded with 0xff" padded_with_ff /tmp/vda.bin 1049576 1049600

# The kernel block and its backup copy.
dump /dev/mtd7 /tmp/mtd7.bin
dump /dev/mtd5 /tmp/mtd5.bin
check "mtd7 holds the kernel block behind its bad first block" same /tmp/mtd7.bin 0 204800 kernel.bin
check "mtd5 holds the kernel backup copy" same /tmp/mtd5.bin 0 204800 kernel.bin

# The environment after the update, as the boot loader's tools read it.
fw_printenv >/tmp/env.after 2>&1
env_is() { grep -qx "$1" /tmp/env.after; }
env_lacks() { ! grep -q "^$1=" /tmp/env.after; }
for v in fwup_install=0 fwup_bk=0 fwup_bk_kernel=0 fwup_bk_rfs=0 keepme=yes; do
  check "fw_printenv shows $v" env_is $v
done
for v in fwup_mode BOOTMODE; do
  check "fw_printenv shows no $v" env_lacks $v
done

# One program per page: page records go in with MEMWRITE, data and OOB
# bytes together; with MEMWRITE refused, as kernels without it do, the
# fallback programs the OOB bytes and then the data. nanddump --oob must
# read the same bytes, ECC included, after either.
install_counted() {
  LD_PRELOAD=/work/memwrite_shim.so $counted_brantle -e oob.rom >/tmp/oob-install.log 2>/tmp/shim.txt &&
    dump /dev/mtd2 "$1" --oob && cat /tmp/shim.txt
}
if [ -e /work/memwrite_shim.so ]; then
  install_counted /tmp/oob-memwrite.bin >/tmp/shim-memwrite.txt 2>&1
  MEMWRITE_SHIM=refuse install_counted /tmp/oob-two-step.bin >/tmp/shim-two-step.txt 2>&1
  echo "# $(cat /tmp/shim-memwrite.txt); with MEMWRITE refused: $(cat /tmp/shim-two-step.txt)"
  check "MEMWRITE programs each of the 150 page records once" \
    grep -q "MEMWRITE 150, refused 0, MEMWRITEOOB 0" /tmp/shim-memwrite.txt
  check "with MEMWRITE refused, MEMWRITEOOB and a data write per page" \
    grep -q "MEMWRITE 0, refused [1-9][0-9]*, MEMWRITEOOB 150" /tmp/shim-two-step.txt
  check "nanddump --oob reads the same partition after both paths" \
    cmp /tmp/oob-memwrite.bin /tmp/oob-two-step.bin
  check "and the same as after the first install" cmp /tmp/oob-memwrite.bin /tmp/mtd2.bin
else
  fail "the MEMWRITE counter was built (cc)"
fi

# The flash layer's own tests on the real drivers.
BRANTLE_KERNEL_MACHINE=1 BRANTLE_KERNEL_NOR=$nor ./test_kernel >/tmp/test_kernel.log 2>&1
status=$?
sed -n -e '/^# /p' -e 's/^\[  \(PASSED\|FAILED\|SKIPPED\) .*/# &/p' /tmp/test_kernel.log
if [ $status -eq 0 ]; then pass "test_kernel"; else
  fail "test_kernel (status $status)"
  grep -B5 -A15 'Failure\|FAILED' /tmp/test_kernel.log | head -60 | sed 's/^/#   /'
fi

# The NAND of today: 4096-byte pages, 224 OOB bytes, 256 KiB erase blocks,
# BCH of 4 bits a 512 bytes (without bch= this chip does not start).
# nandsim takes one chip per load: the first goes (nothing holds it now)
# and the module comes back with this one. Partitions, in erase blocks:
#   mtd0  4  unused
#   mtd1  4  brantle: NAND raw block, id 1; chip block 5 (its block 1) bad
#   mtd2  4  brantle: page records, id 2; chip block 9 (its block 1) bad
#   mtd3  2  the boot environment, blank
#   mtd4  4  twin of mtd1: flash_erase + nandwrite -p; chip block 15 bad
#   mtd5  4  twin of mtd2: flash_erase + nandwrite -o; chip block 19 bad
#   mtd6  the rest
large_params="id_bytes=0x98,0xdc,0x90,0x26,0x76,0x15,0x01,0x08 bch=4 parts=4,4,4,2,4,4 badblocks=5,9,15,19"
large_chip() {
  rmmod nandsim && insmod /modules/nandsim.ko $large_params &&
    [ "$(cat /sys/class/mtd/mtd1/writesize)" = 4096 ] && [ "$(cat /sys/class/mtd/mtd1/oobsize)" = 224 ] &&
    [ "$(cat /sys/class/mtd/mtd1/erasesize)" = 262144 ]
}
if large_chip >/tmp/large.out 2>&1; then
  pass "nandsim reloaded with a 4096+224 chip of 256 KiB erase blocks"
  echo "# $(cat /proc/mtd | tr '\n' ';')"
  # The kernel refuses MEMGETOOBSEL for the chip's 56 ECC bytes: the free
  # OOB bytes are placed by ECCGETLAYOUT's layout (the shim counts both).
  if [ -e /work/memwrite_shim.so ]; then
    LD_PRELOAD=/work/memwrite_shim.so $counted_brantle -e large.rom >/tmp/large.log 2>/tmp/large-shim.txt
  else
    ./brantle -e large.rom >/tmp/large.log 2>&1
  fi
  status=$?
  echo "# $(cat /tmp/large-shim.txt 2>/dev/null)"
  if [ $status -eq 0 ]; then pass "brantle -e large.rom onto the 4096+224 chip ends with status 0"; else
    fail "brantle -e large.rom onto the 4096+224 chip ends with status 0 (status $status)"
    tail -20 /tmp/large.log | sed 's/^/#   /'
  fi
  check "the install skipped the bad block of mtd1" grep -q "Bad block at 40000, from 40000 will be skipped" /tmp/large.log
  check "the layout came from ECCGETLAYOUT, MEMGETOOBSEL refused" grep -q "MEMGETOOBSEL refused [1-9][0-9]*, ECCGETLAYOUT [1-9]" /tmp/large-shim.txt
  check "nandwrite -p: the raw twin" sh -c 'flash_erase -q /dev/mtd4 0 0 && nandwrite -q -p /dev/mtd4 raw4k.bin'
  check "nandwrite -o: the page-record twin" sh -c 'flash_erase -q /dev/mtd5 0 0 && nandwrite -q -o /dev/mtd5 rec4k.bin'
  dump /dev/mtd1 /tmp/large1.bin
  dump /dev/mtd4 /tmp/large4.bin
  dump /dev/mtd2 /tmp/large2.bin --oob
  dump /dev/mtd5 /tmp/large5.bin --oob
  check "mtd1 holds the raw block over its bad block" same /tmp/large1.bin 0 600000 raw4k.bin
  check "nanddump: brantle's raw block equals nandwrite -p's" cmp /tmp/large1.bin /tmp/large4.bin
  check "nanddump --oob: brantle's page records equal nandwrite -o's" cmp /tmp/large2.bin /tmp/large5.bin
  first_record_ok() { same /tmp/large2.bin 0 4096 rec4k.bin && same /tmp/large2.bin 4098 166 rec4k.bin 4098; }
  check "mtd2's first record: page data and free OOB bytes as given" first_record_ok
  BRANTLE_KERNEL_LARGE_PAGES=1 ./test_kernel --gtest_filter='KernelLargePages.*' >/tmp/test_large.log 2>&1
  status=$?
  sed -n -e '/^# /p' /tmp/test_large.log
  if [ $status -eq 0 ]; then pass "test_kernel on the 4096+224 chip"; else
    fail "test_kernel on the 4096+224 chip (status $status)"
    grep -B5 -A15 'Failure\|FAILED' /tmp/test_large.log | head -40 | sed 's/^/#   /'
  fi
else
  fail "nandsim reloaded with $large_params"
  sed 's/^/#   /' /tmp/large.out
fi
finish
