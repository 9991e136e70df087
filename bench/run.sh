#!/usr/bin/env bash
# Times quennet beside other tree walkers on generated trees.
#
#   bench/run.sh [--quick] [--runs N]
#
# Builds the Release binary, makes the trees once (sparse files) in
# $QUENNET_BENCH_DIR (default: $TMPDIR or /tmp, then quennet-bench), checks
# that quennet's figures agree with the reference walker's and with du's,
# then times every program with hyperfine, warm cache, output discarded.
# Writes one markdown table per tree to stdout and to results.md there.
# --quick: the smallest tree and two runs, to keep the harness working.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${QUENNET_BENCH_DIR:-${TMPDIR:-/tmp}/quennet-bench}
quick=0
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; runs=2 ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

for tool in hyperfine /usr/bin/time du find; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$root/build-release
mkdir -p "$work"

if [ $quick = 1 ]; then trees=(small); else trees=(small large wide alias); fi
declare -A describe=(
  [small]="100,000 files in 1,000 folders"
  [large]="1,000,000 files in 5,000 folders"
  [wide]="one folder of 200,000 files"
  [alias]="100,000 files that all need aliases, 10,000 a folder sharing their first six characters"
)

# The programs, by name. quennet lists drive Q:, mapped to the tree.
names=(quennet refwalk du find tree ncdu gdu)
words_of() {  # sets words to the command line of program $1 on tree folder $2
  case $1 in
    quennet) words=("$bin/quennet" 'q:\') ;;
    refwalk) words=("$bin/refwalk" "$2") ;;
    du) words=(du -ab "$2") ;;
    find) words=(find "$2" -printf '%s\n') ;;
    tree) words=(tree -a --du "$2") ;;
    ncdu) words=(ncdu -0 -o /dev/null "$2") ;;
    gdu) words=(gdu -n -p -c -a "$2") ;;
  esac
}

fail() { echo "bench: $*" >&2; exit 1; }

# quennet's per-folder "count bytes" and total must be the reference
# walker's, and du's total must be theirs plus the folders' own sizes.
verify() {
  local dir=$1 listing ref qtotal rtotal folders dtotal
  listing=$(QUENNET_DRIVE_Q=$dir "$bin/quennet" 'q:\' | tr -d '\r')
  ref=$("$bin/refwalk" "$dir" --folder-bytes)
  qtotal=$(sed -n 's/^Total bytes used \(-\{0,1\}[0-9]*\)\.$/\1/p' <<<"$listing")
  rtotal=$(sed -n 's/^total //p' <<<"$ref")
  folders=$(sed -n 's/^folders //p' <<<"$ref")
  dtotal=$(du -ab "$dir" | tail -n 1 | cut -f 1)
  [ -n "$qtotal" ] || fail "no total from quennet on $dir"
  [ "$qtotal" = "$rtotal" ] || fail "$dir: quennet total $qtotal, reference walker $rtotal"
  [ "$dtotal" = $((rtotal + folders)) ] || fail "$dir: du total $dtotal, files $rtotal + folders $folders"
  diff <(sed -n '6,/^$/p' <<<"$listing" | sed '/^$/d' | awk '{print $(NF-1), $NF}' | sort) \
       <(grep -v '^[a-z]' <<<"$ref" | sort) >/dev/null ||
    fail "$dir: per-folder figures differ between quennet and the reference walker"
  files=$(grep -v '^[a-z]' <<<"$ref" | awk '{s += $1} END {print s}')
  folderCount=$(grep -vc '^[a-z]' <<<"$ref")
}

peak_kib() {  # peak resident memory of one run of program $2 on folder $1, in KiB
  words_of "$2" "$1"
  QUENNET_DRIVE_Q=$1 /usr/bin/time -f '%M' -o "$work/peak" "${words[@]}" >/dev/null 2>&1 || true
  tail -n 1 "$work/peak"
}

declare -A perEntry peak ratio
# Everything from here goes to the terminal and to results.md.
exec > >(tee "$work/results.md")
{
  echo "# quennet benchmark"
  echo
  echo "$(nproc) cores, $(uname -sr), warm cache, $runs runs after one warm-up, output to /dev/null."
  echo "Ratios are to the reference walker's median, measured side by side in one run."
}

for t in "${trees[@]}"; do
  dir=$work/$t
  "$bin/maketree" "$t" "$dir"
  verify "$dir"
  entries=$((files + folderCount))
  cmds=()
  present=()
  for n in "${names[@]}"; do
    words_of "$n" "$dir"
    command -v "${words[0]}" >/dev/null || continue
    present+=("$n")
    cmds+=(-n "$n" "$(printf '%q ' "${words[@]}")")
  done
  QUENNET_DRIVE_Q=$dir hyperfine -N -w 1 -r "$runs" --style none --export-csv "$work/$t.csv" \
    "${cmds[@]}" >/dev/null 2>&1 || fail "hyperfine failed on $t"
  refMedian=$(awk -F, '$1 == "refwalk" {print $4}' "$work/$t.csv")
  {
    echo
    echo "## $t: ${describe[$t]} ($files files, $folderCount folders)"
    echo
    echo "| program | median s | min s | max s | vs refwalk | peak MiB |"
    echo "|---|---|---|---|---|---|"
    for n in "${present[@]}"; do
      row=$(awk -F, -v n="$n" '$1 == n {print $4, $7, $8}' "$work/$t.csv")
      read -r median min max <<<"$row"
      kib=$(peak_kib "$dir" "$n")
      r=$(awk -v a="$median" -v b="$refMedian" 'BEGIN {printf "%.2f", a / b}')
      printf '| %s | %.3f | %.3f | %.3f | %sx | %.1f |\n' "$n" "$median" "$min" "$max" "$r" \
        "$(awk -v k="$kib" 'BEGIN {print k / 1024}')"
      if [ "$n" = quennet ]; then
        perEntry[$t]=$(awk -v m="$median" -v e="$entries" 'BEGIN {printf "%.1f", m * 1e9 / e}')
        peak[$t]=$kib
        ratio[$t]=$r
      fi
    done
    echo
    echo "quennet: ${perEntry[$t]} ns per entry, figures checked against refwalk and du -ab."
  }
done

if [ $quick = 0 ]; then
  {
    echo
    echo "## Targets"
    echo
    echo "- 1M-file tree: quennet ${ratio[large]}x the reference walker (target 1.10x at most)."
    for t in wide alias; do
      echo "- $t: $(awk -v a="${perEntry[$t]}" -v b="${perEntry[small]}" 'BEGIN {printf "%.2f", a / b}')x the per-entry cost on the 100,000-file tree (target 1.30x at most)."
    done
    echo "- Peak memory, 1M-file tree against 100,000-file tree: $(awk -v a="${peak[large]}" -v b="${peak[small]}" 'BEGIN {printf "%.2f", a / b}')x (target 1.20x at most)."
  }
fi
