#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into OUT/<target>/, from images
# that brantle-pack builds: usage: fuzz/seeds.sh BRANTLE_PACK OUT
set -euo pipefail
pack=$1
out=$2
rm -rf "$out"
mkdir -p "$out"/{list_walk,extract,rom_unpack,execute,lzma_region,rle_pieces,env_area,command_line,proc_name,trust_files}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Sources: text, a run-heavy stretch, and bytes that do not compress.
printf 'kernel image %04d\n' $(seq 1 40) >text.bin
head -c 300 /dev/zero | tr '\0' 'A' >runs.bin
printf 'BCDEFG' >>runs.bin
head -c 200 /dev/zero >>runs.bin
printf '%s' "$(seq -s, 1 300)" | head -c 700 >mixed.bin
: >empty.bin

quiet() { "$@" >/dev/null; }

rom() { # rom NAME CREATE-ARGS... -- then blocks are added by the caller
  quiet "$pack" create "$1" --dev-id 7 --dev-name board --version 1.0 --cid 1,2,200
}

# One image per cypher, with and without payload checks.
for cypher in none cypher1 cypher2 cypher3 cypher4 AES; do
  for check in none crc checksum; do
    img=$cypher-$check.rom
    rom "$img"
    args=(--type nand-raw --id 4 --name "k-$cypher" --cypher "$cypher")
    [ "$check" = none ] || args+=(--check "$check")
    quiet "$pack" add "$img" text.bin "${args[@]}"
  done
done

# Several blocks of every type, a 16-character name, an empty payload.
rom multi.rom
quiet "$pack" add multi.rom text.bin --type nor --id 3 --name sixteen-chars-ab --cypher cypher1 --check crc
quiet "$pack" add multi.rom runs.bin --type emmc --id 2 --name rootfs --cypher cypher2
quiet "$pack" add multi.rom mixed.bin --type nand-oob --id 5 --name oob --cypher cypher4 --check checksum
quiet "$pack" add multi.rom empty.bin --type script --id 0 --name empty
quiet "$pack" add multi.rom mixed.bin --type exe --id 8 --name "a/b" --cypher cypher3 --flags force,tool

# Delivered scrambled as a whole, by every scrambling type and version.
for type in cypher3 cypher4 AES; do
  for v in 3 4; do
    cp multi.rom "scrambled-$type-v$v.rom"
    quiet "$pack" scramble "scrambled-$type-v$v.rom" --cypher "$type" --format-version "$v"
  done
done

# A stand-alone block file and a header without blocks.
quiet "$pack" block text.bin --output block.blk --type nand-raw --id 4 --name kernel --cypher cypher1
rom header-only.rom

for f in *.rom *.blk; do
  for t in list_walk extract rom_unpack execute; do cp "$f" "$out/$t/"; done
done

# LZMA streams: the packer's (size in the header, no end mark), and xz's
# (no size, an end mark).
quiet "$pack" block mixed.bin --output lz.blk --type nand-raw --id 4 --cypher cypher1
tail -c +129 lz.blk >"$out/lzma_region/packed.lzma"
quiet "$pack" block runs.bin --output lz2.blk --type nand-raw --id 4 --cypher cypher1
tail -c +129 lz2.blk >"$out/lzma_region/runs.lzma"
xz --format=lzma -c text.bin >"$out/lzma_region/xz-text.lzma"
xz --format=lzma -c empty.bin >"$out/lzma_region/xz-empty.lzma"

# Run-length containers (byte 0 the piece size, byte 1 the mode, see the
# target), and raw data for the round trip.
quiet "$pack" block runs.bin --output rle.blk --type nand-raw --id 4 --cypher cypher2
quiet "$pack" block mixed.bin --output rle2.blk --type nand-raw --id 4 --cypher cypher2
{ printf '\x07\x00'; tail -c +129 rle.blk; } >"$out/rle_pieces/runs-in-8"
{ printf '\x00\x00'; tail -c +129 rle2.blk; } >"$out/rle_pieces/mixed-in-1"
{ printf '\x0f\x01'; cat runs.bin; } >"$out/rle_pieces/round-trip-runs"
{ printf '\x03\x43'; cat mixed.bin; } >"$out/rle_pieces/round-trip-tight"

# Environment images as U-Boot's mkenvimage writes them (byte 0 the name,
# byte 1 the value, see the target).
printf 'bootargs=console=ttyS0,115200\nfwup_install=0\nfwup_bk=1\nfwup_bk_kernel=1\nBOOTMODE=nand\na=x=y\n' >env.txt
mkenvimage -s 4096 -o env.img env.txt
{ printf '\x00\x00'; cat env.img; } >"$out/env_area/set-install"
{ printf '\x02\x06'; cat env.img; } >"$out/env_area/delete-kernel"
{ printf '\x06\x2d'; cat env.img; } >"$out/env_area/long-value"
printf 'fill=%04000d\n' 0 >full.txt
mkenvimage -s 4096 -o full.img full.txt
{ printf '\x01\x00'; cat full.img; } >"$out/env_area/full"

# Argument vectors, NUL-separated.
printf '%s\0' -i fw.rom -f crc,checksum >"$out/command_line/info"
printf '%s\0' -x fw.rom -g -V -a block-align,pad=0x00 >"$out/command_line/extract"
printf '%s\0' -e fw.rom -o 1,2,3 -m -s -z -y 5 -v no -t nand-raw -p c1 -d raw >"$out/command_line/execute"
printf '%s\0' --execute=fw.rom --standalone --option 4 --align page-align >"$out/command_line/long"

# cmdline contents of /proc/<pid>.
printf '%s\0' /bin/sh /etc/init.d/rcS >"$out/proc_name/script"
printf '%s\0' /bin/busybox telnetd -l /bin/login >"$out/proc_name/busybox"
printf '%s\0' -sh >"$out/proc_name/login-shell"
printf '/usr/sbin/dropbear' >"$out/proc_name/no-nul"

# Trust files (byte 0: 0 a signature, 1 a board file, 2 a public key).
quiet "$pack" keygen seed
quiet "$pack" sign multi.rom --key seed.key
{ printf '\x00'; cat multi.rom.sig; } >"$out/trust_files/signature"
{ printf '\x01'; printf 'dev_id=7\ndev_name=board\n'; } >"$out/trust_files/board"
{ printf '\x01'; printf 'dev_id=0x10'; } >"$out/trust_files/board-no-newline"
{ printf '\x02'; cat seed.pub; } >"$out/trust_files/public-key"
