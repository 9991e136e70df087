#!/usr/bin/env bash
# Makes the libraries the readers of archives and compressed discs use
# (libarchive, liblzma, libFLAC, and bzip2 for libarchive) for the Windows
# build: Debian ships none of them for mingw-w64, so each is compiled here,
# statically, from Debian's own source package of the version the Linux
# build links. The result is a prefix in the user's cache, named by those
# versions, the cross toolchain's and this recipe's: a fresh clone reuses
# it, and a changed version makes a new one.
#
# Usage: windows-deps.sh TOOLCHAIN_FILE
# Prints the prefix (include/, lib/) on standard output; what it does goes
# to standard error. The configure step of the windows preset runs it.
set -euo pipefail

toolchain=$(realpath "$1")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quennet
say() { echo "windows-deps: $*" >&2; }
fail() { say "$*"; exit 1; }

# Debian's source package of each library, by the -dev package whose
# version the Linux build links.
sources=(libarchive xz-utils flac bzip2)
declare -A dev_package=([libarchive]=libarchive-dev [xz-utils]=liblzma-dev [flac]=libflac-dev
  [bzip2]=libbz2-dev)
declare -A version
for source in "${sources[@]}"; do
  version[$source]=$(dpkg-query -W -f '${db:Status-Status} ${source:Version}' "${dev_package[$source]}" \
    2>/dev/null | sed -n 's/^installed //p')
  [ -n "${version[$source]}" ] ||
    fail "${dev_package[$source]} is not installed: its version is the one built for Windows"
done

# The toolchain the libraries are compiled with: a new compiler, C
# runtime, binutils or zlib (libarchive is built against its header)
# makes a new prefix.
toolchain_packages=(gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev)

manifest() {
  local source package
  for source in "${sources[@]}"; do echo "source $source ${version[$source]}"; done
  for package in "${toolchain_packages[@]}"; do
    echo "toolchain $package $(dpkg-query -W -f '${Version}' "$package" 2>/dev/null || echo none)"
  done
  echo "cmake $(cmake --version | head -n 1)"
  echo "recipe $(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
}
prefix_of() { echo "$cache/windows-deps/$(manifest | sha256sum | cut -c1-16)"; }

prefix=$(prefix_of)
if [ -f "$prefix/manifest" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/windows-deps"
exec 9>"$cache/windows-deps/lock"
flock 9
# Another configure may have made it while this one waited.
prefix=$(prefix_of)
if [ -f "$prefix/manifest" ]; then
  echo "$prefix"
  exit 0
fi

# The source entries of the archive the machine installs from, in an apt
# state of our own: the machine's lists stay as they are (with or without
# deb-src entries of its own), and no root is needed. apt checks what it
# fetches against the archive's signed Release file; dpkg-source checks the
# .dsc's hashes (and its signature, when debian-keyring is installed).
apt_dir=$cache/apt
rm -rf "$apt_dir/sources.list.d"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
found_entries=
for list in /etc/apt/sources.list.d/*.sources; do
  [ -f "$list" ] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
  found_entries=1
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n -E 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
  found_entries=1
done
[ -n "$found_entries" ] || fail "no apt sources in /etc/apt to take the source entries from"
apt_options=(-q -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
# root's downloads would run as _apt, which cannot enter a private cache.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
say "reading the source index of $(sed -n -E 's/^(URIs:|deb-src)[[:space:]]+//p' "$apt_dir"/sources.list.d/* |
  head -n 1)"
apt-get "${apt_options[@]}" -qq update >&2

# The installed version may have left the archive (a newer point or
# security release replaced it): the newest there is then built instead.
for source in "${sources[@]}"; do
  available=$(apt-cache "${apt_options[@]}" showsrc --only-source "$source" 2>/dev/null |
    sed -n 's/^Version: //p')
  [ -n "$available" ] || fail "the archive lists no source package $source"
  if ! grep -qxF -- "${version[$source]}" <<<"$available"; then
    newest=
    for candidate in $available; do
      if [ -z "$newest" ] || dpkg --compare-versions "$candidate" gt "$newest"; then newest=$candidate; fi
    done
    say "$source ${version[$source]} is no longer in the archive: building $newest"
    version[$source]=$newest
  fi
done
prefix=$(prefix_of)
if [ -f "$prefix/manifest" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/windows-deps/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
staging=$work/prefix
mkdir -p "$staging/include" "$staging/lib"
started=$SECONDS

(
  cd "$work"
  for source in "${sources[@]}"; do
    say "fetching $source ${version[$source]}"
    apt-get "${apt_options[@]}" source "$source=${version[$source]}" >"$work/$source.fetch.log" 2>&1 ||
      { cat "$work/$source.fetch.log" >&2; fail "apt-get source $source=${version[$source]} failed"; }
  done
)
source_dir() {
  local upstream=${version[$1]#*:}
  echo "$work/$1-${upstream%-*}"
}

# Runs a step with its output in a log, shown only when it fails.
step() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "failed: $*"; }
}
cmake_build() {
  local name=$1 dir=$2
  shift 2
  step "$work/$name.configure.log" cmake -S "$dir" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$staging" "-DCMAKE_FIND_ROOT_PATH=$staging;/usr/x86_64-w64-mingw32" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
}

# bzip2 has only a Makefile for its own system: its seven files are
# compiled directly.
say "building bzip2"
bzip2_dir=$(source_dir bzip2)
(
  cd "$bzip2_dir"
  for file in blocksort huffman crctable randtable compress decompress bzlib; do
    step "$work/bzip2.log" x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$file.c" \
      -o "$work/bzip2-$file.o"
  done
  step "$work/bzip2.log" x86_64-w64-mingw32-ar rcs "$staging/lib/libbz2.a" "$work"/bzip2-*.o
  cp bzlib.h "$staging/include/"
)

# liblzma alone (not the xz programs), threads by Windows' own calls.
say "building liblzma"
xz_dir=$(source_dir xz-utils)
cmake_build xz "$xz_dir"
step "$work/xz.build.log" cmake --build "$work/build-xz" --target liblzma
cp "$work/build-xz/liblzma.a" "$staging/lib/"
cp -r "$xz_dir/src/liblzma/api/lzma.h" "$xz_dir/src/liblzma/api/lzma" "$staging/include/"

# libFLAC alone: no Ogg, no C++ library, programs or documents. (The
# stack protector and _FORTIFY_SOURCE would need mingw's libssp.)
say "building libFLAC"
cmake_build flac "$(source_dir flac)" -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULES=OFF \
  -DINSTALL_CMAKE_CONFIG_MODULE=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
step "$work/flac.build.log" cmake --build "$work/build-flac" --target FLAC
step "$work/flac.install.log" cmake --install "$work/build-flac"
rm -rf "$staging/include/FLAC++"

# The static libarchive with zlib, bzip2 and liblzma as its only
# libraries: no crypto library (encrypted entries are never decrypted), no
# XML (xar), no iconv (Windows' own code pages convert names), no regex
# (only its matching of names uses one), no lz4, zstd or b2 (their filters
# would start a program, and say so), and none of its programs.
# Its one test that runs a program (whether zlib was built for WINAPI
# calls: Debian's is not) is answered here, as a cross-build cannot run it.
say "building libarchive"
zlib=$(x86_64-w64-mingw32-gcc-posix -print-file-name=libz.a)
[ -f "$zlib" ] || fail "no zlib for mingw-w64 (libz-mingw-w64-dev)"
cmake_build libarchive "$(source_dir libarchive)" \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY="$zlib" \
  -DZLIB_WINAPI:BOOL=OFF -DZLIB_WINAPI_WITH_LIB:INTERNAL="$zlib" \
  -DBZIP2_INCLUDE_DIR="$staging/include" -DBZIP2_LIBRARY_RELEASE="$staging/lib/libbz2.a" \
  -DLIBLZMA_INCLUDE_DIR="$staging/include" -DLIBLZMA_LIBRARY="$staging/lib/liblzma.a" \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF \
  -DENABLE_ICONV=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DPOSIX_REGEX_LIB=NONE \
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF
grep -q '^#define HAVE_LIBBZ2 1' "$work/build-libarchive/config.h" || fail "libarchive found no bzip2"
grep -q '^#define HAVE_LIBLZMA 1' "$work/build-libarchive/config.h" || fail "libarchive found no liblzma"
grep -q '^#define HAVE_ZLIB_H 1' "$work/build-libarchive/config.h" || fail "libarchive found no zlib"
step "$work/libarchive.build.log" cmake --build "$work/build-libarchive" --target archive_static
cp "$work/build-libarchive/libarchive/libarchive_static.a" "$staging/lib/libarchive.a"
cp "$(source_dir libarchive)/libarchive/archive.h" "$(source_dir libarchive)/libarchive/archive_entry.h" \
  "$staging/include/"

manifest >"$staging/manifest"
rm -rf "$prefix"
mv "$staging" "$prefix"
say "made $prefix in $((SECONDS - started)) s"
echo "$prefix"
