#!/usr/bin/env bash
# Makes the small inputs of the Windows library tests with Debian's own
# tools, as a header of byte arrays: a folder as zip, 7z and tar.bz2, raw
# LZMA, and FLAC with the samples it encodes.
# Usage: library_fixtures.sh OUTPUT_HEADER
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A text that compresses, and one byte sequence every decoder must give back.
mkdir -p tree/KEEN/DATA
for i in $(seq 1 100); do printf 'LEVEL %03d OF COMMANDER KEEN\n' "$i"; done >tree/KEEN/DATA/LEVEL1.CK4
printf 'KEEN4E.EXE\r\n' >tree/KEEN/README.TXT
export TZ=UTC SOURCE_DATE_EPOCH=0
touch -d '1994-01-01 00:00:00' tree/KEEN/DATA/LEVEL1.CK4 tree/KEEN/README.TXT tree/KEEN/DATA tree/KEEN
(cd tree && zip -q -X -r ../sample.zip KEEN)
(cd tree && 7zz a -bso0 -bsp0 -mx=5 ../sample.7z KEEN)
(cd tree && tar --sort=name --owner=0 --group=0 --numeric-owner -cjf ../sample.tar.bz2 KEEN)
cp tree/KEEN/DATA/LEVEL1.CK4 plain.bin
xz --format=raw --lzma1=preset=6,dict=64KiB -c plain.bin >plain.lzma
# A tone of 16-bit mono samples, little-endian.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 1000; i++) { v = int(8000 * sin(i / 8)); if (v < 0) v += 65536;
  printf "%c%c", v % 256, int(v / 256) } }' >samples.raw
flac -s --no-padding --no-seektable --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 \
  --sample-rate=44100 -o samples.flac samples.raw

{
  echo '// Made by tests/windows/library_fixtures.sh at build time.'
  echo '#pragma once'
  echo '#include <cstdint>'
  for file in sample.zip sample.7z sample.tar.bz2 plain.bin plain.lzma samples.raw samples.flac; do
    name=$(echo "$file" | tr '.' '_')
    echo "inline constexpr std::uint8_t $name[] = {"
    od -An -v -tx1 "$file" | sed -E 's/ ([0-9a-f]{2})/0x\1,/g'
    echo '};'
  done
} >"$out.tmp"
mv "$out.tmp" "$out"
