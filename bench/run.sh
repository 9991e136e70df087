#!/usr/bin/env bash
# Times quennet beside other tree walkers on generated trees.
#
#   bench/run.sh [--quick] [--runs N] [--cold-runs N]
#
# Builds the Release binary, makes the trees once (sparse files) in
# $QUENNET_BENCH_DIR (default: $TMPDIR or /tmp, then quennet-bench), checks
# that quennet's figures agree with the reference walker's and with du's, at
# its default thread count and at one thread, and that the two listings are
# the same; then times every program with hyperfine, warm cache, output
# discarded, quennet at 1, 2, 4 and one thread per processor (its default).
# Then, when it may drop the page cache (root), it times the 1M-file tree
# cold: the cache dropped before each run.
# Writes markdown tables to stdout and to results.md there.
# --quick: the smallest tree, two warm runs and one cold, to keep the harness working.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${QUENNET_BENCH_DIR:-${TMPDIR:-/tmp}/quennet-bench}
quick=0
runs=5
coldRuns=3
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; runs=2; coldRuns=1 ;;
    --runs) runs=$2; shift ;;
    --cold-runs) coldRuns=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--runs N] [--cold-runs N]" >&2; exit 2 ;;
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
# Each run's own figures, apart from those of a run beside it.
scratch=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if [ $quick = 1 ]; then trees=(small); coldTree=small; else trees=(small large wide alias); coldTree=large; fi
declare -A describe=(
  [small]="100,000 files in 1,000 folders"
  [large]="1,000,000 files in 5,000 folders"
  [wide]="one folder of 200,000 files"
  [alias]="100,000 files that all need aliases, 10,000 a folder sharing their first six characters"
)

# quennet's thread counts: 1, 2, 4 and its default, one per processor it may
# run on, each once.
cores=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
threads=()
for k in 1 2 4 "$cores"; do
  [[ " ${threads[*]} " == *" $k "* ]] || threads+=("$k")
done
quennets=()
for k in "${threads[@]}"; do quennets+=("quennet t=$k"); done
default="quennet t=$cores"

# The programs, by name. quennet lists drive Q:, mapped to the tree.
names=("${quennets[@]}" refwalk du find tree ncdu gdu)
coldNames=("quennet t=1" refwalk du ncdu gdu)
[ "$cores" = 1 ] || coldNames=("quennet t=1" "$default" refwalk du ncdu gdu)
words_of() {  # sets prog, and words: the command line of program $1 on tree folder $2
  case $1 in
    "quennet t="*)
      # The default count runs with QUENNET_THREADS unset, as users run it.
      local k=${1#quennet t=}
      prog=$bin/quennet
      if [ "$k" = "$cores" ]; then words=(env -u QUENNET_THREADS); else words=(env "QUENNET_THREADS=$k"); fi
      words+=("QUENNET_DRIVE_Q=$2" "$prog" 'q:\')
      return ;;
    refwalk) words=("$bin/refwalk" "$2") ;;
    du) words=(du -ab "$2") ;;
    find) words=(find "$2" -printf '%s\n') ;;
    tree) words=(tree -a --du "$2") ;;
    ncdu) words=(ncdu -0 -o /dev/null "$2") ;;
    gdu) words=(gdu -n -p -c -a "$2") ;;
  esac
  prog=${words[0]}
  # Through env as quennet is, so that every program pays the same start.
  words=(env -u QUENNET_THREADS "${words[@]}")
}

fail() { echo "bench: $*" >&2; exit 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# Listing $1 without its free-space figure, which moves with anything else
# writing to that disk.
without_free_space() { sed 's/^\(Free on drive [A-Z]: \)[0-9]*/\1N/' "$1"; }

# quennet's per-folder "count bytes" and total, at its default thread count
# and at one thread, must be the reference walker's, du's total must be theirs
# plus the folders' own sizes, and the two listings must be the same.
verify() {
  local dir=$1 listing ref qtotal rtotal folders dtotal k
  ref=$("$bin/refwalk" "$dir" --folder-bytes)
  rtotal=$(sed -n 's/^total //p' <<<"$ref")
  folders=$(sed -n 's/^folders //p' <<<"$ref")
  dtotal=$(du -ab "$dir" | tail -n 1 | cut -f 1)
  [ "$dtotal" = $((rtotal + folders)) ] || fail "$dir: du total $dtotal, files $rtotal + folders $folders"
  for k in $(printf '%s\n' "$cores" 1 | sort -u); do
    words_of "quennet t=$k" "$dir"
    "${words[@]}" >"$scratch/listing.$k" || fail "quennet t=$k failed on $dir"
    listing=$(tr -d '\r' <"$scratch/listing.$k")
    qtotal=$(sed -n 's/^Total bytes used \(-\{0,1\}[0-9]*\)\.$/\1/p' <<<"$listing")
    [ -n "$qtotal" ] || fail "no total from quennet t=$k on $dir"
    [ "$qtotal" = "$rtotal" ] || fail "$dir: quennet t=$k total $qtotal, reference walker $rtotal"
    diff <(sed -n '6,/^$/p' <<<"$listing" | sed '/^$/d' | awk '{print $(NF-1), $NF}' | sort) \
         <(grep -v '^[a-z]' <<<"$ref" | sort) >/dev/null ||
      fail "$dir: per-folder figures differ between quennet t=$k and the reference walker"
  done
  cmp -s <(without_free_space "$scratch/listing.$cores") <(without_free_space "$scratch/listing.1") ||
    fail "$dir: quennet's listing at t=$cores differs from its listing at t=1"
  files=$(grep -v '^[a-z]' <<<"$ref" | awk '{s += $1} END {print s}')
  folderCount=$(grep -vc '^[a-z]' <<<"$ref")
}

# Sets present, the programs $2... found, lines, their command lines on
# folder $1, and cmds: hyperfine's -n NAME COMMAND for each.
commands_of() {
  local dir=$1 n line
  shift
  present=()
  lines=()
  cmds=()
  for n in "$@"; do
    words_of "$n" "$dir"
    command -v "$prog" >/dev/null || continue
    line=$(printf '%q ' "${words[@]}")
    present+=("$n")
    lines+=("$line")
    cmds+=(-n "$n" "$line")
  done
}

peak_kib() {  # peak resident memory of one run of program $2 on folder $1, in KiB
  words_of "$2" "$1"
  "/usr/bin/time" -f '%M' -o "$scratch/peak" "${words[@]}" >/dev/null 2>&1 || true
  tail -n 1 "$scratch/peak"
}

# The page cache can be dropped only by root, and not in every container.
dropCache='sync; echo 3 > /proc/sys/vm/drop_caches'
coldSkip=
if [ "$(id -u)" != 0 ]; then
  coldSkip="not run as root, and dropping the page cache needs root"
elif ! sh -c "$dropCache" 2>/dev/null; then
  coldSkip="writing /proc/sys/vm/drop_caches failed here"
fi

declare -A median peak
# Everything from here goes to the terminal and to results.md.
exec > >(tee "$work/results.md")
{
  echo "# quennet benchmark"
  echo
  echo "$cores processors, $(uname -sr), warm cache, $runs runs after one warm-up, output to /dev/null."
  echo "Ratios are to the reference walker's median, measured side by side in one run."
  echo "quennet t=K runs with QUENNET_THREADS=K; t=$cores, one thread per processor, is its default (the variable unset)."
}

for t in "${trees[@]}"; do
  dir=$work/$t
  "$bin/maketree" "$t" "$dir"
  verify "$dir"
  entries=$((files + folderCount))
  commands_of "$dir" "${names[@]}"
  hyperfine -N -w 1 -r "$runs" --style none --export-csv "$scratch/$t.csv" \
    "${cmds[@]}" >/dev/null 2>&1 || fail "hyperfine failed on $t"
  refMedian=$(awk -F, '$1 == "refwalk" {print $4}' "$scratch/$t.csv")
  {
    echo
    echo "## $t: ${describe[$t]} ($files files, $folderCount folders)"
    echo
    echo "| program | median s | min s | max s | vs refwalk | peak MiB |"
    echo "|---|---|---|---|---|---|"
    for n in "${present[@]}"; do
      read -r m min max < <(awk -F, -v n="$n" '$1 == n {print $4, $7, $8}' "$scratch/$t.csv")
      kib=$(peak_kib "$dir" "$n")
      median[$t/$n]=$m
      peak[$t/$n]=$kib
      printf '| %s | %.3f | %.3f | %.3f | %sx | %s |\n' "$n" "$m" "$min" "$max" \
        "$(ratio "$m" "$refMedian")" "$(mib "$kib")"
    done
    perEntry1=$(awk -v m="${median[$t/quennet t=1]}" -v e="$entries" 'BEGIN {printf "%.1f", m * 1e9 / e}')
    perEntryN=$(awk -v m="${median[$t/$default]}" -v e="$entries" 'BEGIN {printf "%.1f", m * 1e9 / e}')
    median[$t/perEntry]=$perEntry1
    echo
    echo "quennet: $perEntry1 ns per entry at t=1, $perEntryN at t=$cores;" \
      "figures checked against refwalk and du -ab at both, the two listings the same."
  }
done

# The cold table: each run of each program after a drop of the page cache,
# under GNU time for its peak memory.
declare -A coldMedian
if [ -n "$coldSkip" ]; then
  echo
  echo "Cold-cache table skipped: $coldSkip."
else
  dir=$work/$coldTree
  commands_of "$dir" "${coldNames[@]}"
  timed=()
  for ((i = 0; i < ${#present[@]}; ++i)); do
    timed+=(-n "${present[i]}" "/usr/bin/time -a -o $(printf %q "$scratch/cold-peak.$i") -f %M ${lines[i]}")
  done
  hyperfine -N -r "$coldRuns" --prepare "sh -c '$dropCache'" --style none \
    --export-csv "$scratch/cold.csv" "${timed[@]}" >/dev/null 2>&1 || fail "hyperfine failed on $coldTree, cold"
  refMedian=$(awk -F, '$1 == "refwalk" {print $4}' "$scratch/cold.csv")
  gduMedian=$(awk -F, '$1 == "gdu" {print $4}' "$scratch/cold.csv")
  {
    echo
    echo "## $coldTree, cold cache: ${describe[$coldTree]}"
    echo
    echo "The page cache dropped before each run ($dropCache), $coldRuns run(s), no warm-up;"
    echo "peak memory is the largest of those runs'."
    echo
    echo "| program | median s | min s | max s | vs refwalk | vs gdu | peak MiB |"
    echo "|---|---|---|---|---|---|---|"
    for ((i = 0; i < ${#present[@]}; ++i)); do
      n=${present[i]}
      read -r m min max < <(awk -F, -v n="$n" '$1 == n {print $4, $7, $8}' "$scratch/cold.csv")
      kib=$(awk '/^[0-9]+$/ && $1 > m {m = $1} END {print m + 0}' "$scratch/cold-peak.$i")
      coldMedian[$n]=$m
      vsGdu=-
      [ -z "$gduMedian" ] || vsGdu=$(ratio "$m" "$gduMedian")x
      printf '| %s | %.3f | %.3f | %.3f | %sx | %s | %s |\n' "$n" "$m" "$min" "$max" \
        "$(ratio "$m" "$refMedian")" "$vsGdu" "$(mib "$kib")"
    done
  }
fi

if [ $quick = 0 ]; then
  {
    echo
    echo "## Targets"
    echo
    echo "- 1M-file tree, default threads (t=$cores): quennet $(ratio "${median[large/$default]}" "${median[large/refwalk]}")x the reference walker, warm (target 0.15x at most)."
    echo "- 1M-file tree, 2 threads: quennet $(ratio "${median[large/quennet t=2]}" "${median[large/refwalk]}")x the reference walker, warm (target 0.60x at most)."
    if [ -z "$coldSkip" ] && [ -n "${coldMedian[gdu]:-}" ]; then
      echo "- 1M-file tree, default threads: quennet $(ratio "${coldMedian[$default]}" "${coldMedian[gdu]}")x gdu's time, cold (target 0.75x at most)."
    else
      echo "- 1M-file tree, default threads, cold, against gdu: not measured (${coldSkip:-gdu not installed})."
    fi
    echo "- 1M-file tree, one thread (t=1): quennet $(ratio "${median[large/quennet t=1]}" "${median[large/refwalk]}")x the reference walker, warm (target 1.10x at most;" \
      "it should also stay within 1.05x of the program's before threads: compare with an earlier results.md)."
    for t in wide alias; do
      echo "- $t, one thread: $(ratio "${median[$t/perEntry]}" "${median[small/perEntry]}")x the per-entry cost on the 100,000-file tree (target 1.30x at most)."
    done
    echo "- Peak memory, 1M-file tree against 100,000-file tree: $(ratio "${peak[large/quennet t=1]}" "${peak[small/quennet t=1]}")x at t=1," \
      "$(ratio "${peak[large/$default]}" "${peak[small/$default]}")x at t=$cores (target 1.20x at most)."
    echo "- Peak memory, 1M-file tree, default threads: $(mib "${peak[large/$default]}") MiB (target 16 MiB at most)."
    echo "- Peak memory, wide tree, default threads: $(ratio "${peak[wide/$default]}" "${peak[wide/quennet t=1]}")x the t=1 run's (target 1.15x at most)."
  }
fi
