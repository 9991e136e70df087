#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time: the
# image reader's on a seed corpus of small images made here, the path
# code's on the argument forms the README shows.
#   tests/fuzz/run.sh [SECONDS]   (each target; 60 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

# Seeds: small FAT12 and FAT16 volumes with folders, long names, hidden
# files, a label and a deleted file, and one inside an MBR and a GPT; CD
# images below.
export MTOOLS_SKIP_CHECK=1
seeds=$work/seeds
mkdir -p "$seeds"
echo "some text" >"$work/file.txt"
make_volume() {  # image, size in KiB, extra mkfs.fat options
  local image=$1 size=$2
  shift 2
  mkfs.fat -C "$@" -n SEED "$image" "$size" >/dev/null
  mmd -i "$image" ::DIR ::DIR/SUB "::Long Folder"
  mcopy -i "$image" "$work/file.txt" ::A.TXT
  mcopy -i "$image" "$work/file.txt" "::Long File Name.text"
  mcopy -i "$image" "$work/file.txt" ::DIR/SUB/B.TXT
  mcopy -i "$image" "$work/file.txt" ::GONE.TXT
  mdel -i "$image" ::GONE.TXT
  mattrib -i "$image" +h +s ::A.TXT
}
make_volume "$seeds/fat12-64k.img" 64
make_volume "$seeds/fat12-360k.img" 360
make_volume "$seeds/fat16-3m.img" 3072 -F 16 -s 1
# A DOS 1 floppy (its jump and BPB wiped), and a FAT32 volume of 2,000
# clusters cut short after its root.
make_volume "$seeds/dos1-160k.img" 160 -F 12 -f 2 -r 64 -s 1 -S 512 -g 1/8 -M 0xFE
dd if=/dev/zero of="$seeds/dos1-160k.img" bs=1 count=3 conv=notrunc status=none
dd if=/dev/zero of="$seeds/dos1-160k.img" bs=1 seek=11 count=25 conv=notrunc status=none
mkfs.fat -C -F 32 -s 1 -n SEED "$work/fat32.img" 1024 >/dev/null 2>&1
head -c 40960 "$work/fat32.img" >"$seeds/fat32-1m-cut.img"
# An MBR with one FAT12 partition at sector 1 (type 0x01).
part=$seeds/mbr.img
make_volume "$work/vol.img" 64
{
  head -c 446 /dev/zero
  printf '\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x80\x00\x00\x00'
  head -c 48 /dev/zero
  printf '\x55\xaa'
  cat "$work/vol.img"
} >"$part"

# A GPT disk made by sgdisk, its EFI system partition the same FAT12
# volume (sectors 40 to 167), and the same disk behind a hybrid MBR.
gpt=$seeds/gpt.img
head -c $((256 * 1024)) /dev/zero >"$gpt"
sgdisk -a 1 -o -n 1:40:167 -t 1:ef00 "$gpt" >/dev/null
dd if="$work/vol.img" of="$gpt" bs=512 seek=40 conv=notrunc status=none
cp "$gpt" "$seeds/hybrid.img"
sgdisk -h 1 "$seeds/hybrid.img" >/dev/null

# Containers around the 64K FAT12 seed: qcow2 (plain and compressed),
# VHD (dynamic and fixed), VDI, VMDK (sparse and stream-optimised), gzip,
# xz, LZMA, bzip2 and a zip archive.
base=$seeds/fat12-64k.img
qemu-img convert -q -f raw -O qcow2 -o cluster_size=512 "$base" "$seeds/fat12.qcow2"
qemu-img convert -q -f raw -O qcow2 -c -o cluster_size=4096 "$base" "$seeds/fat12-compressed.qcow2"
qemu-img convert -q -f raw -O vpc -o force_size=on "$base" "$seeds/fat12.vhd"
qemu-img convert -q -f raw -O vpc -o subformat=fixed,force_size=on "$base" "$seeds/fat12-fixed.vhd"
qemu-img convert -q -f raw -O vdi "$base" "$seeds/fat12.vdi"
qemu-img convert -q -f raw -O vmdk "$base" "$seeds/fat12.vmdk"
qemu-img convert -q -f raw -O vmdk -o subformat=streamOptimized "$base" "$seeds/fat12-stream.vmdk"
gzip -c "$base" >"$seeds/fat12.img.gz"
cp "$base" "$work/disk.img"
(cd "$work" && zip -q "$seeds/fat12.imz" disk.img)
# The same padded past the fuzzer's 4 MiB bound on inflating, so that it is
# decoded lazily, from restart points: as .gz and deflated in a zip.
cp "$base" "$work/padded.img"
truncate -s 5M "$work/padded.img"
gzip -c "$work/padded.img" >"$seeds/fat12-padded.img.gz"
(cd "$work" && zip -q "$seeds/fat12-padded.zip" padded.img)
# xz (one block, and blocks of 16 KiB: each a restart point), LZMA and
# bzip2 (two streams, as pbzip2 writes), read lazily.
xz -c "$base" >"$seeds/fat12.img.xz"
xz -T0 --block-size=16KiB -c "$base" >"$seeds/fat12-blocks.img.xz"
lzma -c "$base" >"$seeds/fat12.img.lzma"
head -c 32768 "$base" | bzip2 -c >"$seeds/fat12.img.bz2"
tail -c +32769 "$base" | bzip2 -c >>"$seeds/fat12.img.bz2"
# CHD hard disks of it, one for each codec chdman writes and all at once.
for codecs in none zlib lzma huff flac lzma,zlib,huff,flac; do
  chdman createhd -i "$base" -o "$seeds/fat12-${codecs//,/-}.chd" -c "$codecs" >/dev/null 2>&1
done
# A version 5 header with no codecs whose size lies within a hunk of 2^64:
# too many hunks to number, where a rounded-up count wraps round to none.
{
  printf 'MComprHD\0\0\0\x7c\0\0\0\x05'
  head -c 16 /dev/zero
  printf '\xff\xff\xff\xff\xff\xff\xff\xff\0\0\0\0\0\0\0\x7c'
  head -c 8 /dev/zero
  printf '\0\0\x10\0\0\0\x02\0'
  head -c 76 /dev/zero
} >"$seeds/huge-size.chd"

# The 360K FAT12 seed as ImageDisk (libdsk writes runs of one byte as fill
# records), in gzip too, and the first bytes of each bitstream and flux
# image kind that is named and refused.
dsktrans -itype raw -otype imd "$seeds/fat12-360k.img" "$seeds/fat12-360k.imd" >/dev/null 2>&1
gzip -c "$seeds/fat12-360k.imd" >"$seeds/fat12-360k.imd.gz"
printf 'HXCPICFE\0\x50\x02\0\xfa\0\0\0' >"$seeds/bitstream.hfe"
printf 'SCP\x19\x80\x05\0\xa7\x01\0\0\0\0\0\0\0' >"$seeds/flux.scp"
printf '\x0d\x04\x2e\0host_date=2013.01.01' >"$seeds/flux-stream.raw"

# Floppy archives: CopyQM from dsktrans (plain and in a gzip), and SaveDskF
# (0x59AA, comment "seed", sectors right after it) of the 360 KiB volume.
make_volume "$work/floppy.img" 1440
dsktrans -itype raw -otype copyqm "$work/floppy.img" "$seeds/floppy.cqm" >/dev/null 2>&1
gzip -c "$seeds/floppy.cqm" >"$seeds/floppy.cqm.gz"
{
  printf '\xaa\x59\xfd\x00\x00\x02\x01\x01\x01\x00\x02\x70\x00\x0c\x00\x00\x00\x02\x05\x00'
  printf '\x00\x00\x00\x00\x28\x00\x02\x00\x09\x00\x00\x00\x00\x00\xd0\x02\x28\x00\x2c\x00'
  printf 'seed'
  cat "$seeds/fat12-360k.img"
} >"$seeds/floppy-360k.dsk"

# Archives of folders, one of each kind (RAR's written by rar_seeds) (a stored zip and one flagged
# UTF-8 among them), and the FAT12 seed inside a 7z, a tar and RARs (solid ones too).
mkdir -p "$work/tree/GAME/DATA" "$work/tree/Long Folder"
cp "$work/file.txt" "$work/tree/GAME/KEEN4.EXE"
cp "$work/file.txt" "$work/tree/GAME/DATA/LEVEL1.CK4"
cp "$work/file.txt" "$work/tree/Long Folder/long file name.text"
cp "$work/file.txt" "$work/tree/GAME/caf$(printf '\xc3\xa9').txt"
(
  cd "$work/tree"
  zip -q -r "$seeds/tree.zip" .
  zip -q -r -0 "$seeds/tree-stored.zip" .
  7z a -bd -bso0 "$seeds/tree.7z" .
  lha aq "$seeds/tree.lzh" GAME "Long Folder" >/dev/null
  tar cf "$seeds/tree.tar" .
  tar czf "$seeds/tree.tar.gz" .
  tar cjf "$seeds/tree.tar.bz2" .
  tar cJf "$seeds/tree.tar.xz" .
  # An LZMA2 dictionary of 1.5 GiB, refused before it is allocated.
  tar cf - . | xz --lzma2=dict=1536MiB >"$seeds/tree-dict.tar.xz"
  tar --format=v7 -cf "$seeds/tree-v7.tar" .
)
# The zip of folders after a DOS program, as a self-extracting one is.
{
  printf 'MZ'
  head -c 300 /dev/zero
  cat "$seeds/tree.zip"
} >"$seeds/tree-sfx.exe"
(cd "$work" && 7z a -bd -bso0 "$seeds/fat12.7z" disk.img && tar cf "$seeds/fat12.tar" disk.img)
# Its header not packed, and the image after a note in one solid block: the header read for where each file lies.
(cd "$work" && cp file.txt NOTE.TXT && 7z a -bd -bso0 -mhc=off "$seeds/fat12-plain-header.7z" NOTE.TXT disk.img)
"$root/build-fuzz/rar_seeds" "$base" "$seeds"
# TeleDisk floppies of the 360K seed: normal (dsktrans), with advanced
# compression and with a comment (the test's writer).
dsktrans -itype raw -otype tele "$seeds/fat12-360k.img" "$seeds/fat12-360k.td0" >/dev/null 2>&1
"$root/build-fuzz/teledisk_seeds" "$seeds/fat12-360k.td0" "$seeds"

# CD seeds: a small disc with folders, a hidden file and a long name, as
# it is, as High Sierra, in raw sectors, behind cue sheets (a CD-Extra one
# too), and as CloneCD, Alcohol and Nero images.
mkdir -p "$work/disc/DIR/SUB" "$work/disc/LONGFOLDERNAME"
cp "$work/file.txt" "$work/disc/A.TXT"
cp "$work/file.txt" "$work/disc/DIR/SUB/B.TXT"
cp "$work/file.txt" "$work/disc/LONGFOLDERNAME/long file name.text"
cp "$work/file.txt" "$work/disc/HIDDEN.SYS"
genisoimage -quiet -no-pad -l -V SEED -hidden HIDDEN.SYS -o "$seeds/disc.iso" "$work/disc"
"$root/build-fuzz/cd_seeds" "$seeds/disc.iso" "$seeds"
# The disc as CHD, in each CD codec.
for codecs in cdlz cdzl cdfl; do
  chdman createcd -i "$seeds/disc.iso" -o "$seeds/disc-$codecs.chd" -c "$codecs" >/dev/null 2>&1
done
# Rips with their error correction (cd_seeds'), as chdman makes them by
# default: their sectors' parity taken out.
for mode in 1 2; do
  printf 'FILE "ripped%s.bin" BINARY\n  TRACK 01 MODE%s/2352\n    INDEX 01 00:00:00\n' $mode $mode >"$seeds/ripped$mode.cue"
  chdman createcd -i "$seeds/ripped$mode.cue" -o "$seeds/disc-ripped$mode.chd" >/dev/null 2>&1
done

# Seeds of the path code's target: a byte of flags (bits 0-5 a search mask,
# bit 6 makes D: current), the argument, a NUL, the current directory. C:
# holds DOS, WORK\SRC\OLD, WORK\LIB, a failing BAD, a cut CUT and a chain
# A\BBBBBBBB\...\IIIIIIII of 79 characters; D: holds X\TEMP; E: is not
# ready, F: is empty.
path_seeds=$work/path-seeds
mkdir -p "$path_seeds"
seed_count=0
path_seed() {  # flags (two hex digits), argument, current directory
  seed_count=$((seed_count + 1))
  printf "\\x$1%s\\0%s" "$2" "$3" >"$path_seeds/seed-$seed_count"
}
chain='A\BBBBBBBB\CCCCCCCC.CCC\DDDDDDDD\EEEEEEEE\FFFFFFFF\GGGGGGGG\HHHHHHH\IIIIIIII'
long=$(printf 'ABCDEFGH\\%.0s' $(seq 30))  # a current directory of 272 characters
for argument in . .. '\' c: 'C:\' C:DOS 'C:\WORK\' '..\LIB' WORK 'D:TEMP' d: e: 'F:\' 1: @: : \
  'C:\..' '..\..\..\..' '.\src\..\src\.' 'c:\work\.\lib\..\src' '*.*' 'C:\*.COM' \
  'WORK\*.TXT' 'C:\BAD' 'C:\CUT\' "C:\\$chain" "C:\\$chain\\J.TXT" "\\$chain\\.."; do
  path_seed 3f "$argument" 'WORK\SRC'
  path_seed 10 "$argument" ''
done
for argument in . .. NEW '..\..\I.TXT' '\WORK' 'C:\DOS' "..\\..\\$chain"; do
  path_seed 3f "$argument" "$chain"
  path_seed 27 "$argument" "$long"
done
path_seed 7f TEMP X
path_seed 7f 'C:SRC' ''

# Runs one target; shows the end of its report, or all of it when it fails
# (the failing input is kept in build-fuzz/).
fuzz() {  # target, seed folder, extra options...
  local target=$1 seed_folder=$2 log=$work/$1.log
  shift 2
  mkdir -p "$work/$target-corpus"
  if ! "$root/build-fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/" "$@" \
    "$work/$target-corpus" "$seed_folder" >"$log" 2>&1; then
    cat "$log"
    echo "$target failed" >&2
    return 1
  fi
  echo "== $target"
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done|stat::)' "$log"
}
# Inputs up to 256 KiB: the seeds of containers that hold a block of 1 or 2
# MiB are cut there, which keeps each run quick.
fuzz image_fuzzer "$seeds" -max_len=262144
# The path code writes its messages to the console: -close_fd_mask=2 keeps
# them out of the report (the target keeps its own copy of standard error).
fuzz path_fuzzer "$path_seeds" -close_fd_mask=2
