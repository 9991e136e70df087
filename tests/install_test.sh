#!/usr/bin/env bash
# The manual passes the linters, an install into a fresh prefix runs, and
# the Debian package holds the program, its manual, copyright and changelog,
# and passes lintian.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The manual: no warning from mandoc's linter nor from man.
lint=$(mandoc -T lint -W warning "$source/doc/quennet.1" 2>&1) || fail "mandoc: $lint"
[ -z "$lint" ] || fail "mandoc: $lint"
warnings=$(man --warnings -E UTF-8 -l "$source/doc/quennet.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man: $warnings"

# Install into a temporary prefix and run what was installed.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/quennet" ] || fail "no bin/quennet"
expected=$(printf 'Quennet V2.3, directory tree with sizes, for DOS drives and host folders\r\nquennet %s\r' "$version")
[ "$("$work/prefix/bin/quennet" --version)" = "$expected" ] || fail "installed --version"
page=$(MANPAGER=cat MANWIDTH=80 man -l "$work/prefix/share/man/man1/quennet.1.gz" 2>&1)
grep -q '^QUENNET(1)' <<<"$page" || fail "installed manual does not open: $page"
for section in SYNOPSIS TARGETS DRIVES "HOST NAMES" "DISK IMAGES" "EXIT STATUS" "DIFFERENCES FROM DOS" EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "manual has no $section"
done

# The changelog's latest entry is this version.
logged=$(dpkg-parsechangelog -l "$source/doc/changelog" -S Version)
[ "$logged" = "$version" ] || fail "doc/changelog is at $logged, the project at $version"

# The Debian package: its files, section and dependencies.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$files" = "$(printf '%s\n' ./usr/bin/quennet ./usr/share/doc/quennet/changelog.gz \
  ./usr/share/doc/quennet/copyright ./usr/share/man/man1/quennet.1.gz)" ] || fail "package holds: $files"
dpkg-deb -x "$deb" "$work/unpacked"
doc=$work/unpacked/usr/share/doc/quennet
cmp -s <(gzip -dc "$doc/changelog.gz") "$source/doc/changelog" || fail "changelog.gz is not doc/changelog"
# The copyright file's last paragraph, unfolded, is LICENSE past its title
# and notice; its holders are LICENSE's.
unfolded=$(awk '/^License: Expat$/ {text = ""; next} {text = text $0 "\n"} END {printf "%s", text}' \
  "$doc/copyright" | sed 's/^ //; s/^\.$//')
[ "$unfolded" = "$(sed -n '/^Permission/,$p' "$source/LICENSE")" ] || fail "copyright does not hold LICENSE's text"
grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")$" "$doc/copyright" ||
  fail "copyright does not name LICENSE's holders"
# lintian: not one error or warning.
command -v lintian >/dev/null || fail "lintian is not installed"
report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $report"
if grep -qE '^[EW]: ' <<<"$report"; then fail "lintian: $report"; fi
info=$(dpkg-deb -f "$deb" Package Version Section Depends)
grep -q "^Package: quennet$" <<<"$info" || fail "$info"
grep -q "^Version: $version$" <<<"$info" || fail "$info"
grep -q "^Section: utils$" <<<"$info" || fail "$info"
grep -q "^Depends: .*libc6" <<<"$info" || fail "$info"
echo "install and package: ok"
