#!/usr/bin/env bash
# Times quennet beside other tree walkers on generated trees.
#
#   bench/run.sh [--quick] [--runs N] [--cold-runs N] [--no-busy]
#
# Builds the Release binary, makes the trees once (sparse files) in
# $QUENNET_BENCH_DIR (default: $TMPDIR or /tmp, then quennet-bench), checks
# that quennet's figures agree with the reference walker's and with du's, at
# its default thread count and at one thread, and that the two listings are
# the same; then times every program with hyperfine, warm cache, output
# discarded, quennet at 1, 2, 4 and one thread per processor (its default).
# Then, when it may drop the page cache (root), it times the trees of few
# folders and the 1M-file tree cold: the cache dropped before each run.
# Then, busy: quennet at one thread and at its default, limited by taskset
# to 2 and to 4 processors while a spinning process at the lowest priority
# keeps each other processor busy.
# Writes markdown tables to stdout and to results.md there.
# --quick: the two smallest trees, few runs warm and one cold, no busy
# table, to keep the harness working.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${QUENNET_BENCH_DIR:-${TMPDIR:-/tmp}/quennet-bench}
quick=0
runs=5
coldRuns=3
busy=1
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; runs=2; coldRuns=1; busy=0 ;;
    --runs) runs=$2; shift ;;
    --cold-runs) coldRuns=$2; shift ;;
    --no-busy) busy=0 ;;
    *) echo "usage: bench/run.sh [--quick] [--runs N] [--cold-runs N] [--no-busy]" >&2; exit 2 ;;
  esac
  shift
done
# The trees that list in milliseconds get more runs, so that their
# medians mean something beside the start of a process.
fastRuns=$((runs * 6))

for tool in hyperfine /usr/bin/time du find; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$root/build-release
# The cold-cache prototype, where liburing's headers are installed.
if grep -q '^QUENNET_URING_LIBRARY:FILEPATH=/' "$bin/CMakeCache.txt"; then
  cmake --build "$bin" --target coldstat >/dev/null
fi
mkdir -p "$work"
# Each run's own figures, apart from those of a run beside it.
scratch=$(mktemp -d "$work/run.XXXXXX")
spinners=()
stop_spinners() {
  local p
  for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${spinners[@]}"; do wait "$p" 2>/dev/null || true; done
  spinners=()
}
trap 'stop_spinners; rm -rf "$scratch"' EXIT

if [ $quick = 1 ]; then
  trees=(tiny empty)
  coldTrees=(tiny empty)
else
  trees=(tiny empty small large wide alias)
  coldTrees=(tiny empty wide large)
fi
busyTrees=(tiny empty small wide large)
declare -A describe=(
  [tiny]="a folder of three entries, 2 files and 1 empty folder"
  [empty]="a folder of 6,000 empty folders"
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
coldNames=("${quennets[@]}" refwalk du ncdu gdu)
# On the 1M-file tree, where it was built (liburing found), the prototype
# that tells each name's status from a pool of threads, by fstatat or by
# statx through io_uring.
coldExtra=()
if [ -x "$bin/coldstat" ]; then coldExtra=("statx threads" "statx io_uring"); fi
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
    "statx threads") words=("$bin/coldstat" threads "$cores" "$2") ;;
    "statx io_uring") words=("$bin/coldstat" uring "$cores" 64 "$2") ;;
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
  # The two small shapes are timed for their exact shape: nothing more.
  case ${dir##*/} in
    tiny) [ "$files $folderCount" = "2 2" ] || fail "$dir: $files files in $folderCount folders, not 2 in 2" ;;
    empty) [ "$files $folderCount" = "0 6001" ] || fail "$dir: $files files in $folderCount folders, not 0 in 6001" ;;
  esac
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

declare -A median peak coldMedian busyMedian
# Everything from here goes to the terminal and to results.md.
exec > >(tee "$work/results.md")
{
  echo "# quennet benchmark"
  echo
  echo "$cores processors, $(uname -sr), warm cache, $runs runs after one warm-up ($fastRuns after three on tiny and empty), output to /dev/null."
  echo "Ratios are to the reference walker's median and to quennet t=1's, measured side by side in one run."
  echo "quennet t=K runs with QUENNET_THREADS=K; t=$cores, one thread per processor, is its default (the variable unset)."
}

for t in "${trees[@]}"; do
  dir=$work/$t
  "$bin/maketree" "$t" "$dir"
  verify "$dir"
  entries=$((files + folderCount))
  commands_of "$dir" "${names[@]}"
  r=$runs w=1
  case $t in tiny | empty) r=$fastRuns w=3 ;; esac
  hyperfine -N -w "$w" -r "$r" --style none --export-csv "$scratch/$t.csv" \
    "${cmds[@]}" >/dev/null 2>&1 || fail "hyperfine failed on $t"
  refMedian=$(awk -F, '$1 == "refwalk" {print $4}' "$scratch/$t.csv")
  oneMedian=$(awk -F, '$1 == "quennet t=1" {print $4}' "$scratch/$t.csv")
  {
    echo
    echo "## $t: ${describe[$t]} ($files files, $folderCount folders)"
    echo
    echo "| program | median s | min s | max s | vs refwalk | vs t=1 | peak MiB |"
    echo "|---|---|---|---|---|---|---|"
    for n in "${present[@]}"; do
      read -r m min max < <(awk -F, -v n="$n" '$1 == n {print $4, $7, $8}' "$scratch/$t.csv")
      kib=$(peak_kib "$dir" "$n")
      median[$t/$n]=$m
      peak[$t/$n]=$kib
      printf '| %s | %.4f | %.4f | %.4f | %sx | %sx | %s |\n' "$n" "$m" "$min" "$max" \
        "$(ratio "$m" "$refMedian")" "$(ratio "$m" "$oneMedian")" "$(mib "$kib")"
    done
    perEntry1=$(awk -v m="${median[$t/quennet t=1]}" -v e="$entries" 'BEGIN {printf "%.1f", m * 1e9 / e}')
    perEntryN=$(awk -v m="${median[$t/$default]}" -v e="$entries" 'BEGIN {printf "%.1f", m * 1e9 / e}')
    median[$t/perEntry]=$perEntry1
    echo
    echo "quennet: $perEntry1 ns per entry at t=1, $perEntryN at t=$cores;" \
      "figures checked against refwalk and du -ab at both, the two listings the same."
  }
done

# The cold tables: each run of each program after a drop of the page cache,
# under GNU time for its peak memory. The trees are made (and checked)
# before the first drop.
if [ -n "$coldSkip" ]; then
  echo
  echo "Cold-cache tables skipped: $coldSkip."
else
  for t in "${coldTrees[@]}"; do
    "$bin/maketree" "$t" "$work/$t"
  done
  for t in "${coldTrees[@]}"; do
    dir=$work/$t
    if [ "$t" = large ]; then commands_of "$dir" "${coldNames[@]}" "${coldExtra[@]}"; else commands_of "$dir" "${coldNames[@]}"; fi
    timed=()
    for ((i = 0; i < ${#present[@]}; ++i)); do
      timed+=(-n "${present[i]}" "/usr/bin/time -a -o $(printf %q "$scratch/cold-peak.$t.$i") -f %M ${lines[i]}")
    done
    hyperfine -N -r "$coldRuns" --prepare "sh -c '$dropCache'" --style none \
      --export-csv "$scratch/cold.$t.csv" "${timed[@]}" >/dev/null 2>&1 || fail "hyperfine failed on $t, cold"
    refMedian=$(awk -F, '$1 == "refwalk" {print $4}' "$scratch/cold.$t.csv")
    oneMedian=$(awk -F, '$1 == "quennet t=1" {print $4}' "$scratch/cold.$t.csv")
    gduMedian=$(awk -F, '$1 == "gdu" {print $4}' "$scratch/cold.$t.csv")
    {
      echo
      echo "## $t, cold cache: ${describe[$t]}"
      echo
      echo "The page cache dropped before each run ($dropCache), $coldRuns run(s), no warm-up;"
      echo "peak memory is the largest of those runs'."
      echo
      echo "| program | median s | min s | max s | vs refwalk | vs t=1 | vs gdu | peak MiB |"
      echo "|---|---|---|---|---|---|---|---|"
      for ((i = 0; i < ${#present[@]}; ++i)); do
        n=${present[i]}
        read -r m min max < <(awk -F, -v n="$n" '$1 == n {print $4, $7, $8}' "$scratch/cold.$t.csv")
        kib=$(awk '/^[0-9]+$/ && $1 > m {m = $1} END {print m + 0}' "$scratch/cold-peak.$t.$i")
        coldMedian[$t/$n]=$m
        vsGdu=-
        [ -z "$gduMedian" ] || vsGdu=$(ratio "$m" "$gduMedian")x
        printf '| %s | %.4f | %.4f | %.4f | %sx | %sx | %s | %s |\n' "$n" "$m" "$min" "$max" \
          "$(ratio "$m" "$refMedian")" "$(ratio "$m" "$oneMedian")" "$vsGdu" "$(mib "$kib")"
      done
      [ "$t" != large ] || [ ${#coldExtra[@]} = 0 ] ||
        echo -e "\nstatx threads / statx io_uring: bench/coldstat.cpp, $cores threads, by fstatat or by statx through io_uring (64 at a time)."
    }
  done
fi

# The busy table: the run limited to the first K processors, while one
# spinning process pinned to each other processor keeps it busy (at the
# lowest priority, so that it takes only what would be idle). quennet's
# default count follows the processors it may run on, so its default here
# is K threads.
if [ $busy = 1 ] && command -v taskset >/dev/null; then
  limits=()
  for k in 2 4; do
    if [ "$k" -lt "$cores" ]; then limits+=("$k"); fi
  done
  if [ ${#limits[@]} -gt 0 ]; then
    {
      echo
      echo "## Busy machine: quennet limited by taskset to K processors, each other processor kept busy"
      echo
      echo "Warm cache; one spinning process (a shell loop, nice 19) pinned to each processor the run may not use;"
      echo "$runs runs after one warm-up ($fastRuns after three on tiny and empty)."
      echo
      echo "| tree | K | t=1 median s | min s | max s | default (t=K) median s | min s | max s | default vs t=1 |"
      echo "|---|---|---|---|---|---|---|---|---|"
    }
    for k in "${limits[@]}"; do
      for ((c = k; c < cores; ++c)); do
        taskset -c "$c" nice -n 19 sh -c 'while :; do :; done' &
        spinners+=($!)
      done
      for t in "${busyTrees[@]}"; do
        dir=$work/$t
        "$bin/maketree" "$t" "$dir"
        r=$runs w=1
        case $t in tiny | empty) r=$fastRuns w=3 ;; esac
        words_of "quennet t=1" "$dir"
        one=$(printf '%q ' taskset -c "0-$((k - 1))" "${words[@]}")
        words_of "$default" "$dir"
        all=$(printf '%q ' taskset -c "0-$((k - 1))" "${words[@]}")
        hyperfine -N -w "$w" -r "$r" --style none --export-csv "$scratch/busy.$t.$k.csv" \
          -n one "$one" -n all "$all" >/dev/null 2>&1 || fail "hyperfine failed on $t, busy, $k processors"
        read -r m1 min1 max1 < <(awk -F, '$1 == "one" {print $4, $7, $8}' "$scratch/busy.$t.$k.csv")
        read -r mk mink maxk < <(awk -F, '$1 == "all" {print $4, $7, $8}' "$scratch/busy.$t.$k.csv")
        busyMedian[$t/$k]=$(ratio "$mk" "$m1")
        printf '| %s | %s | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %sx |\n' "$t" "$k" \
          "$m1" "$min1" "$max1" "$mk" "$mink" "$maxk" "${busyMedian[$t/$k]}"
      done
      stop_spinners
    done
  fi
fi

if [ $quick = 0 ]; then
  {
    echo
    echo "## Targets"
    echo
    echo "- 1M-file tree, default threads (t=$cores): quennet $(ratio "${median[large/$default]}" "${median[large/refwalk]}")x the reference walker, warm (target 0.15x at most)."
    echo "- 1M-file tree, 2 threads: quennet $(ratio "${median[large/quennet t=2]}" "${median[large/refwalk]}")x the reference walker, warm (target 0.60x at most)."
    if [ -z "$coldSkip" ] && [ -n "${coldMedian[large/gdu]:-}" ]; then
      echo "- 1M-file tree, default threads: quennet $(ratio "${coldMedian[large/$default]}" "${coldMedian[large/gdu]}")x gdu's time, cold (target 0.60x at most)."
      echo "- wide, default threads: quennet $(ratio "${coldMedian[wide/$default]}" "${coldMedian[wide/gdu]}")x gdu's time, cold (target below 1.00x)."
    else
      echo "- 1M-file tree and wide, default threads, cold, against gdu: not measured (${coldSkip:-gdu not installed})."
    fi
    echo "- 1M-file tree, one thread (t=1): quennet $(ratio "${median[large/quennet t=1]}" "${median[large/refwalk]}")x the reference walker, warm (target 1.10x at most;" \
      "it should also stay within 1.05x of the program's before threads: compare with an earlier results.md)."
    echo "- tiny, default threads: $(ratio "${median[tiny/$default]}" "${median[tiny/quennet t=1]}")x the t=1 run's time, warm (target 1.10x at most)."
    echo "- empty, default threads: $(ratio "${median[empty/$default]}" "${median[empty/quennet t=1]}")x the t=1 run's time, warm (target 1.00x at most)."
    echo "- wide, default threads: $(ratio "${median[wide/$default]}" "${median[wide/quennet t=1]}")x the t=1 run's time, warm (target 0.40x at most)."
    for t in wide alias; do
      echo "- $t, one thread: $(ratio "${median[$t/perEntry]}" "${median[small/perEntry]}")x the per-entry cost on the 100,000-file tree (target 1.30x at most)."
    done
    if [ ${#busyMedian[@]} -gt 0 ]; then
      worst=$(printf '%s\n' "${busyMedian[@]}" | sort -g | tail -n 1)
      echo "- Busy machine, every tree at 2 and 4 processors: the default at worst ${worst}x the t=1 run's time (target 1.00x at most)."
    fi
    echo "- Peak memory, 1M-file tree against 100,000-file tree: $(ratio "${peak[large/quennet t=1]}" "${peak[small/quennet t=1]}")x at t=1," \
      "$(ratio "${peak[large/$default]}" "${peak[small/$default]}")x at t=$cores (target 1.20x at most)."
    echo "- Peak memory, 1M-file tree, default threads: $(mib "${peak[large/$default]}") MiB (target 16 MiB at most)."
    echo "- Peak memory, wide tree, default threads: $(ratio "${peak[wide/$default]}" "${peak[wide/quennet t=1]}")x the t=1 run's (target 1.15x at most)."
  }
fi
