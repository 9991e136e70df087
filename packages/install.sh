#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need, one list each
# in this folder: build, tests, windows, bench, sanitizers, fuzz.
#   bash packages/install.sh build tests
# As root it runs apt-get itself; as another user, through sudo. Nothing
# is fetched when every package is installed already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: bash packages/install.sh PURPOSE... (build tests windows bench sanitizers fuzz)" >&2; exit 2; }

wanted=()
for purpose in "$@"; do
  list="$here/$purpose.txt"
  [ -f "$list" ] || { echo "packages/install.sh: no list for '$purpose' (packages/$purpose.txt)" >&2; exit 2; }
  while read -r name _; do
    case "$name" in ''|'#'*) ;; *) wanted+=("$name") ;; esac
  done < "$list"
done

missing=()
for name in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$name")
done
[ ${#missing[@]} -gt 0 ] || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "packages/install.sh: run it as root, or install sudo, to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "packages/install.sh: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
