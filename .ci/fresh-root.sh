#!/usr/bin/env bash
# Proves the README's quick start as a newcomer meets it: bootstraps a
# minimal Debian 12 (git and sudo only) from this machine's own apt
# sources, clones this repository's main into a normal user's home there,
# and runs the two quick-start commands exactly as the README writes them,
# as that user, who has sudo. Needs root and debootstrap.
#   bash .ci/fresh-root.sh [FOLDER]    (default: a new temporary folder, removed after)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
user=newcomer

[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || PATH=$PATH:/usr/sbin:/sbin
command -v debootstrap >/dev/null || { echo "fresh-root: debootstrap is not installed (bash packages/install.sh ci)" >&2; exit 1; }

root=${1:-}
if [ -z "$root" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/quennet-fresh.XXXXXX")
  # The root of a system: every user passes through it.
  chmod 0755 "$root"
  remove=1
else
  mkdir -p "$root"
  remove=0
fi
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[i]}" 2>/dev/null || true; done
  [ "$remove" -eq 0 ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT

# The first Debian archive this machine's apt sources name (one-line or
# deb822 form), and the keyring it is checked by.
mirror=$(
  { grep -hE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/^\s*deb\s+(\[[^]]*\]\s+)?//' | awk '{print $1}'
    grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}'
  } | grep -v -- '-security' | head -n 1
)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

started=$SECONDS
elapsed() { echo "fresh-root: $1: $((SECONDS - started)) s" >&2; started=$SECONDS; }

if [ ! -x "$root/usr/bin/sudo" ]; then
  debootstrap --variant=minbase --include=git,sudo bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 30 "$root.debootstrap.log" >&2; exit 1; }
  rm -f "$root.debootstrap.log"
fi
elapsed "debootstrap of a minimal Debian 12 from $mirror"

# apt there reads what this machine's apt reads.
rm -f "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$root$f"
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
for m in proc sys dev; do
  mkdir -p "$root/$m"
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --rbind "/$m" "$root/$m" && mount --make-rslave "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done

if ! chroot "$root" id "$user" >/dev/null 2>&1; then
  chroot "$root" useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$user"
  chmod 0440 "$root/etc/sudoers.d/$user"
fi
home=/home/$user
rm -rf "$root$home/quennet"
git clone --quiet --branch main "$repo" "$root$home/quennet" 2>/dev/null ||
  git clone --quiet "$repo" "$root$home/quennet"
chroot "$root" chown -R "$user:$user" "$home/quennet"

# The quick start's commands: the lines of its first sh block that are not
# comments.
mapfile -t commands < <(awk '/^## Quick start/ {q = 1} q && /^```sh/ {b = 1; next} b && /^```/ {exit}
  b && !/^#/ && NF {print}' "$repo/README.md")
[ ${#commands[@]} -eq 2 ] || { echo "fresh-root: the README's quick start should hold two commands, not ${#commands[@]}" >&2; exit 1; }
for command in "${commands[@]}"; do
  echo "fresh-root: as $user: $command" >&2
  chroot "$root" su --login "$user" --command "cd quennet && $command" </dev/null
  elapsed "$command"
done
