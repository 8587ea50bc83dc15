#!/bin/sh
# The two .deb packages as their installer sees them: the files each holds,
# the dependencies each declares, and no error from lintian. vantrix (the
# programs, man pages, the server's systemd user unit, the README with the
# docs/ it links, vantrix.mexa64 and its m-functions) needs no Octave and
# nothing for MATLAB's libmx.so and libmex.so, which no package provides,
# and of glibc only the newest symbol version its ELF files need (the static
# programs need nothing); octave-vantrix (the Octave module and its m-functions) needs the
# Octave ABI of the octave installed here, which the module was built for,
# the C and C++ runtimes, and vantrix of its own release.
# check_deb.sh <vantrix.deb> <octave-vantrix.deb>
set -eu
deb=$1
octave_deb=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-check-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

# holds <deb> <file>...: each file is in the package.
holds() {
  package=$1
  shift
  files=$(dpkg-deb -c "$package" | awk '{print $6}')
  for file in "$@"; do
    echo "$files" | grep -qx "$file" || fail "$package does not hold $file"
  done
}
# holds_none <deb> <pattern>: no file of the package matches the pattern.
holds_none() {
  found=$(dpkg-deb -c "$1" | awk '{print $6}' | grep -e "$2" || true)
  [ -z "$found" ] || fail "$1 holds $(echo "$found" | tr '\n' ' ')"
}
# depends_on <deb> <package>...: each package is named in Depends.
depends_on() {
  package=$1
  shift
  declared=$(dpkg-deb -f "$package" Depends)
  for dependency in "$@"; do
    echo "$declared" | tr ',' '\n' | grep -q "^ *$dependency\( \|$\)" ||
      fail "$package: Depends: $declared lacks $dependency"
  done
}
lintian_clean() {
  # lintian exits 2 when it found an error, 1 when it could not check.
  lintian_status=0
  lintian --fail-on error --tag-display-limit 0 "$1" || lintian_status=$?
  case $lintian_status in
    0) ;;
    2) fail "lintian reports errors in $1" ;;
    *) fail "lintian could not check $1 (exit $lintian_status)" ;;
  esac
}

[ "$(dpkg-deb -f "$deb" Package)" = vantrix ] || fail "$deb is not the vantrix package"
[ "$(dpkg-deb -f "$octave_deb" Package)" = octave-vantrix ] ||
  fail "$octave_deb is not the octave-vantrix package"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$octave_deb" Version)" = "$version" ] || fail "the two packages' versions differ"

matlab=./usr/lib/vantrix/matlab
octave=./usr/lib/vantrix/octave
holds "$deb" ./usr/bin/vantrix-server ./usr/bin/vantrix-client ./usr/bin/vantrix-emulator \
  ./usr/share/man/man1/vantrix-server.1.gz ./usr/share/man/man1/vantrix-client.1.gz \
  ./usr/share/man/man1/vantrix-emulator.1.gz ./usr/share/doc/vantrix/copyright \
  ./usr/share/doc/vantrix/changelog.gz ./usr/share/doc/vantrix/README.md \
  ./usr/lib/systemd/user/vantrix-server@.service \
  $matlab/vantrix.mexa64 $matlab/vantrix_exchange.m $matlab/vantrix_request.m $matlab/vantrix.m \
  $matlab/vantrix_version.m $matlab/vantrix_status.m $matlab/vantrix_contract.m
holds_none "$deb" '^\./usr/lib/vantrix/octave'
holds_none "$deb" '^\./usr/bin/\(server\|client\|emulator\)$'
holds "$octave_deb" $octave/vantrix.mex $octave/vantrix_exchange.m $octave/vantrix_request.m \
  $octave/vantrix.m $octave/vantrix_version.m $octave/vantrix_status.m $octave/vantrix_contract.m \
  ./usr/share/doc/octave-vantrix/copyright ./usr/share/doc/octave-vantrix/changelog.gz
holds_none "$octave_deb" '^\./usr/bin/\|^\./usr/lib/vantrix/matlab\|^\./usr/share/man'

base_depends=$(dpkg-deb -f "$deb" Depends)
case $base_depends in
  *octave*) fail "$deb: Depends: $base_depends names Octave" ;;
  *libmx* | *libmex* | *matlab*) fail "$deb: Depends: $base_depends names MATLAB's libraries" ;;
esac
# vantrix's Depends against what its ELF files need, read here by readelf:
# libc6 of the newest GLIBC_ version any of them needs, or nothing at all.
dpkg-deb -x "$deb" "$work/vantrix"
newest=""
for file in $(find "$work/vantrix" -type f | sort); do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
  needs=$(readelf -V -W "$file" |
    sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -V | tail -n 1)
  newest=$(printf '%s\n%s\n' "$newest" "$needs" | sed '/^$/d' | sort -V | tail -n 1)
done
if [ -z "$newest" ]; then
  [ -z "$base_depends" ] || fail "$deb: Depends: $base_depends, though no file of it needs a library"
else
  [ "$base_depends" = "libc6 (>= $newest)" ] ||
    fail "$deb: Depends: $base_depends, not libc6 (>= $newest) as its files need"
fi

# Every docs/ file the installed README links to is installed beside it.
doc=$work/vantrix/usr/share/doc/vantrix
links=$(grep -o '](docs/[^)#]*' "$doc/README.md" | sed 's/^](//' | sort -u)
[ -n "$links" ] || fail "the installed README links no docs/ file"
for link in $links; do
  [ -f "$doc/$link" ] || fail "the installed README links $link, which $deb does not hold"
done
abi=$(dpkg-query -W -f='${Provides}' octave | grep -o 'octave-abi-[0-9]*')
depends_on "$octave_deb" "$abi" libc6 libstdc++6 vantrix
dpkg-deb -f "$octave_deb" Depends | tr ',' '\n' | grep -q "^ *vantrix (= $version)$" ||
  fail "$octave_deb does not depend on vantrix (= $version)"

lintian_clean "$deb"
lintian_clean "$octave_deb"
[ "$status" -eq 0 ] &&
  echo "$deb ($base_depends) and $octave_deb ($(dpkg-deb -f "$octave_deb" Depends)): files, Depends and lintian pass"
exit "$status"
