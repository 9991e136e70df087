#!/usr/bin/env bash
# Runs the Linux build's quennet and the Windows build's quennet.exe (under
# wine, in the Windows build's prefix) on the same drives and compares what
# they print, byte for byte, and their exit statuses:
#  - every image the image tests make, at the moment each test lists it
#    (the tests run with QUENNET_CROSSCHECK, see tests/support/cross_check.h);
#  - generated folder trees, mapped on Linux by QUENNET_DRIVE_X and on
#    Windows as wine drive letters (links in the prefix's dosdevices);
#  - the statuses of a failed write, a failed search, a tree deeper than
#    the stack, --drives, --help and /?.
#   tests/windows/crosscheck.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
prefix=$windows/wine
for needed in "$linux/quennet" "$linux/maketree" "$linux/tests/image_tests" "$windows/quennet.exe"; do
  [ -x "$needed" ] || { echo "crosscheck: $needed is not built" >&2; exit 2; }
done
unset "${!QUENNET_@}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quennet-crosscheck-XXXXXX")
letters=(m n o p)
cleanup() {
  for l in "${letters[@]}"; do rm -f "$prefix/dosdevices/$l:"; done
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/cases"
cat >"$work/run" <<EOF
#!/usr/bin/env bash
exec bash "$here/wine.sh" "$prefix" "$windows/quennet.exe" "\$@"
EOF
chmod +x "$work/run"
# Makes the prefix (once) before anything is timed against it.
"$work/run" --version >/dev/null

# The image tests, four at a time; each run that lists an image is run
# again by the Windows program and both outcomes kept as a case.
echo "crosscheck: the image tests, each image listed by both programs"
shards=4
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i QUENNET_CROSSCHECK=$work \
    "$linux/tests/image_tests" --gtest_brief=1 >"$work/shard$i.log" 2>&1 &
done
failed_shards=0
for job in $(jobs -p); do wait "$job" || failed_shards=$((failed_shards + 1)); done
if [ "$failed_shards" -ne 0 ]; then
  cat "$work"/shard*.log >&2
  echo "crosscheck: the image tests failed on Linux" >&2
  exit 1
fi
images=$(find "$work/cases" -mindepth 1 -maxdepth 1 | wc -l)

# One case: what each program gives for target on a drive. $1 names the
# case, $2 how it is compared (all, status, masked: the free-space line
# of a host drive left out; status: the status and standard error), $3 the letter, $4 the folder it maps, $5 the
# target; out=full sends standard output to /dev/full.
case_of() {
  local name=$1 how=$2 letter=$3 folder=$4 target=$5 d=$work/cases/$1
  mkdir "$d"
  echo "$how" >"$d/how"
  echo "$target" >"$d/args"
  local out_linux=$d/linux.out out_windows=$d/windows.out
  if [ "${out:-}" = full ]; then out_linux=/dev/full out_windows=/dev/full; fi
  local status=0
  if [ -n "$letter" ]; then
    env "QUENNET_DRIVE_${letter^^}=$folder" "$linux/quennet" "$target" >"$out_linux" 2>"$d/linux.err" || status=$?
  else
    "$linux/quennet" "$target" >"$out_linux" 2>"$d/linux.err" || status=$?
  fi
  echo "$status" >"$d/linux.status"
  status=0
  "$work/run" "$target" >"$out_windows" 2>"$d/windows.err" </dev/null || status=$?
  # Wine itself now and then ends a run at once, with status 1 and not a
  # byte written, which the program never does: such a run is made again,
  # once, and said.
  if [ "$status" -ne "$(cat "$d/linux.status")" ] && [ ! -s "$d/windows.err" ] &&
    { [ "$out_windows" = /dev/full ] || [ ! -s "$out_windows" ]; }; then
    echo "crosscheck: $name run again: wine gave status $status and no output"
    status=0
    "$work/run" "$target" >"$out_windows" 2>"$d/windows.err" </dev/null || status=$?
  fi
  echo "$status" >"$d/windows.status"
  touch "$d/linux.out" "$d/windows.out"
}

echo "crosscheck: folder trees as drive letters"
"$linux/maketree" small "$work/small"
"$linux/maketree" alias "$work/alias"
# Names that the rules of DOS names and aliases must meet. No symbolic
# link: wine 8 shows a unix link as what it leads to, so a link would list
# differently by wine's doing (the Windows platform tests cover links).
a=$work/awkward
mkdir -p "$a/Program Files/Game Folder" "$a/DIR.EXT" "$a/.hidden folder" "$a/a.b.c"
for n in 1 2 3 4 5 6 7 8 9 10 11 12; do truncate -s "$n" "$a/Report of the quarter $n.text"; done
truncate -s 1 "$a/Readme"
truncate -s 22 "$a/README"
truncate -s 333 "$a/readme"
truncate -s 5000000000 "$a/big.img"
truncate -s 7 "$a/.profile"
truncate -s 11 "$a/Program Files/Game Folder/GAME.EXE"
truncate -s 13 "$a/Program Files/setup with spaces.exe"
mkdir -p "$a/$(printf 'Ünïcødé')" "$a/$(printf '日本語')"
truncate -s 17 "$a/$(printf 'Ünïcødé/été.txt')"
truncate -s 19 "$a/$(printf 'emoji \xf0\x9f\x98\x80.bin')"
truncate -s 23 "$a/$(printf 'caf\xc3\xa9')"
truncate -s 29 "$a/$(printf 'CAF\xc3\x89')"
truncate -s 31 "$a/name.with.many.dots.txt"
truncate -s 37 "$a/A_VERY_LONG_UPPER_CASE_NAME.DATA"
truncate -s 41 "$a/+plus;semi,comma=eq[br].x"
deep=$a/deep
for part in alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike; do deep=$deep/$part; done
mkdir -p "$deep"
truncate -s 43 "$deep/leaf"

# Deeper than either stack holds. Under wine each level of a chain takes
# longer the deeper it lies (one deep enough for 8 MiB takes many
# minutes), so both run with a main stack of 1 MiB, the least wine gives
# a main thread: Linux's by its limit, the .exe's copy by the reserve in
# its header (SizeOfStackReserve). Linux stops near level 2,070, the .exe
# near 1,720, after two minutes or so.
python3 - "$work/chain" "$windows/quennet.exe" "$work/quennet-1m.exe" <<'EOF'
import os, struct, sys
os.mkdir(sys.argv[1])
fd = os.open(sys.argv[1], os.O_RDONLY)
for _ in range(2500):
    os.mkdir("d", dir_fd=fd)
    down = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = down
exe = bytearray(open(sys.argv[2], "rb").read())
optional = struct.unpack_from("<I", exe, 0x3C)[0] + 24
assert struct.unpack_from("<H", exe, optional)[0] == 0x20B  # PE32+
struct.pack_into("<Q", exe, optional + 72, 1 << 20)
open(sys.argv[3], "wb").write(exe)
EOF
# Wine learns its drive letters when its server starts: the letters are
# made first, and the server started again.
ln -sfn "$work/small" "$prefix/dosdevices/m:"
ln -sfn "$work/alias" "$prefix/dosdevices/n:"
ln -sfn "$a" "$prefix/dosdevices/o:"
ln -sfn "$work/chain" "$prefix/dosdevices/p:"
WINEPREFIX=$prefix wineserver -k || true

case_of small masked M "$work/small" M:
case_of alias masked N "$work/alias" N:
case_of awkward masked O "$a" O:
case_of awkward-subfolder masked O "$a" 'O:\PROGRA~1'
case_of awkward-lower-case masked O "$a" 'o:\program~1\game~1'
case_of awkward-deep masked O "$a" 'O:\DEEP\ALPHA\BRAVO\CHARLIE\DELTA\ECHO\FOXTROT\GOLF\HOTEL\INDIA'

echo "crosscheck: statuses"
case_of no-such-folder all O "$a" 'O:\NOSUCH'
case_of no-such-drive all "" "" 'K:'
out=full case_of failed-write status O "$a" O:
case_of help all "" "" --help
case_of slash-question-mark all "" "" '/?'
case_of version all "" "" --version
# The Windows program lists the host's own volumes besides what is mapped.
case_of drives status O "$a" --drives
# The lines before the end depend on the frames' sizes, so only the
# status and the message are compared.
d=$work/cases/too-deep
mkdir "$d"
echo status >"$d/how"
echo P: >"$d/args"
status=0
(ulimit -s 1024 && QUENNET_DRIVE_P=$work/chain exec "$linux/quennet" P:) >"$d/linux.out" 2>"$d/linux.err" || status=$?
echo "$status" >"$d/linux.status"
status=0
bash "$here/wine.sh" "$prefix" "$work/quennet-1m.exe" P: >"$d/windows.out" 2>"$d/windows.err" </dev/null || status=$?
echo "$status" >"$d/windows.status"

# Every case compared: output bytes, standard error and status.
compared=0
differences=0
masked() { sed 's/^Free on drive \(.\): [0-9]* bytes\.\r$/Free on drive \1: (masked) bytes.\r/' "$1"; }
for d in "$work"/cases/*/; do
  how=$(cat "$d/how" 2>/dev/null || echo all)
  same=true
  cmp -s "$d/linux.status" "$d/windows.status" || same=false
  case $how in
    all)
      cmp -s "$d/linux.out" "$d/windows.out" || same=false
      cmp -s "$d/linux.err" "$d/windows.err" || same=false
      ;;
    masked)
      cmp -s <(masked "$d/linux.out") <(masked "$d/windows.out") || same=false
      cmp -s "$d/linux.err" "$d/windows.err" || same=false
      ;;
    status)
      cmp -s "$d/linux.err" "$d/windows.err" || same=false
      ;;
  esac
  compared=$((compared + 1))
  if ! $same; then
    differences=$((differences + 1))
    echo "DIFFERENT: $(cat "$d/test" 2>/dev/null || basename "$d") $(cat "$d/args")"
    sed 's/^/  env: /' "$d/env" 2>/dev/null || true
    echo "  status: linux $(cat "$d/linux.status"), windows $(cat "$d/windows.status")"
    diff <(cat -A "$d/linux.out" | head -c 20000) <(cat -A "$d/windows.out" | head -c 20000) | head -20 | sed 's/^/  out: /' || true
    diff <(cat -A "$d/linux.err") <(cat -A "$d/windows.err") | head -10 | sed 's/^/  err: /' || true
  fi
done
left_out=$(cat "$work/left-out" 2>/dev/null | wc -l)
if [ "$left_out" -ne 0 ]; then
  echo "crosscheck: left out (the listing would differ by the fixture's or wine's doing):"
  sort "$work/left-out" | uniq -c | sed 's/^/  /'
fi
echo "crosscheck: $compared cases compared ($images image listings from the image tests," \
  "$((compared - images)) folder trees and statuses), $differences different, $left_out image listings left out"
[ "$differences" -eq 0 ]
