#!/usr/bin/env bash
# Builds the image reader's fuzz target with clang and runs it for a
# bounded time on a seed corpus of small images made here.
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

# Seeds: small FAT12 and FAT16 volumes with folders, long names, hidden
# files, a label and a deleted file, and one inside a partition table.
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

mkdir -p "$work/corpus"
"$root/build-fuzz/fat_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  "$work/corpus" "$seeds" 2>&1 | tail -n 12
