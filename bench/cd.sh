#!/usr/bin/env bash
# Times quennet on a CD image beside isoinfo and xorriso reading the same
# disc: 50,000 files in 500 folders, mastered once by genisoimage.
#   bench/cd.sh [--quick] [--runs N]
# Builds the Release binary, makes the tree and the disc once in
# $QUENNET_BENCH_DIR (default: $TMPDIR or /tmp, then quennet-bench), checks
# that quennet's total is the sum of the sizes isoinfo lists, then times
# each program warm with hyperfine, output discarded. Writes a markdown
# table to stdout and to cd-results.md there.
# --quick: two runs, to keep the harness working.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=10
while [ $# -gt 0 ]; do
  case $1 in
    --quick) runs=2 ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bench/cd.sh [--quick] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
for tool in hyperfine /usr/bin/time genisoimage isoinfo xorriso; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
work=${QUENNET_BENCH_DIR:-${TMPDIR:-/tmp}/quennet-bench}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$root/build-release
mkdir -p "$work"
scratch=$(mktemp -d "$work/cd.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$bin/maketree" cd "$work/cd"
disc=$work/cd.iso
[ -s "$disc" ] || genisoimage -quiet -V BENCH -m .complete -o "$disc" "$work/cd"

# quennet's total must be the sum of the file sizes isoinfo lists.
QUENNET_DRIVE_D=$disc "$bin/quennet" d: >"$scratch/listing"
total=$(sed -n 's/^Total bytes used \([0-9]*\)\..*/\1/p' "$scratch/listing")
expected=$(isoinfo -l -i "$disc" | awk '/^-/ {sum += $5} END {print sum}')
[ "$total" = "$expected" ] || { echo "bench: quennet's total $total, isoinfo's $expected" >&2; exit 1; }
files=$(isoinfo -l -i "$disc" | grep -c '^-')

hyperfine -N -w 1 -r "$runs" --style none --export-csv "$scratch/cd.csv" \
  -n quennet "env QUENNET_DRIVE_D=$disc $bin/quennet d:" \
  -n "isoinfo -l" "isoinfo -l -i $disc" \
  -n "xorriso -find" "xorriso -indev $disc -find / -exec lsdl" >/dev/null 2>&1
exec > >(tee "$work/cd-results.md")
echo "## cd: $files files in 500 folders, $(($(stat -c %s "$disc") / 1048576)) MiB disc, warm, $runs runs"
echo
echo "| program | median s | min s | max s | vs isoinfo | peak MiB |"
echo "|---|---|---|---|---|---|"
ref=$(awk -F, '$1 == "isoinfo -l" {print $4}' "$scratch/cd.csv")
while IFS=, read -r name command; do
  read -r m min max < <(awk -F, -v n="$name" '$1 == n {print $4, $7, $8}' "$scratch/cd.csv")
  kib=$(/usr/bin/time -f %M sh -c "$command >/dev/null 2>&1" 2>&1 | tail -1)
  printf '| %s | %.3f | %.3f | %.3f | %.2fx | %.1f |\n' "$name" "$m" "$min" "$max" \
    "$(awk -v a="$m" -v b="$ref" 'BEGIN {print a / b}')" "$(awk -v k="$kib" 'BEGIN {print k / 1024}')"
done <<LIST
quennet,env QUENNET_DRIVE_D=$disc $bin/quennet d:
isoinfo -l,isoinfo -l -i $disc
xorriso -find,xorriso -indev $disc -find / -exec lsdl
LIST
