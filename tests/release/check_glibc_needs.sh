#!/bin/sh
# What each ELF file of the Linux release asks of the system that runs it,
# by readelf: the libraries it needs (NEEDED) and the symbol versions it
# needs of them (.gnu.version_r). Every file has a rule, and a file of no
# rule fails (a new kind of file needs one):
#   bin/vantrix-*    from the C library only (libc, libm, the loader), no
#                    version newer than GLIBC_<bound>: nothing of a C++
#                    runtime or libgcc_s (the programs are static today and
#                    need nothing at all)
#   vantrix.mexa64   libmx.so and libmex.so besides those, under the same
#                    bound: MATLAB brings its libraries, the system only glibc
#   vantrix.mex      the C and C++ runtimes, and no glibc version newer than
#                    the Octave interpreter here needs: it is built for that
#                    Octave and loads where it runs
# check_glibc_needs.sh <bound, e.g. 2.17> <octave-cli or ""> <file, folder or .deb>...
# Prints what each file needs; fails on anything outside its rule.
set -eu
bound=$1
octave_cli=$2
shift 2
status=0
fail() { echo "FAIL: $*"; status=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-glibc-needs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# "library version" lines: the versions a file needs, by library.
version_needs() {
  readelf -V -W "$1" | awk '
    /^Version needs section/ { inside = 1; next }
    /^Version (symbols|definition) section/ { inside = 0 }
    inside && /File: / { for (i = 1; i <= NF; i++) if ($i == "File:") library = $(i + 1) }
    inside && /Name: / { for (i = 1; i <= NF; i++) if ($i == "Name:") print library, $(i + 1) }'
}
needed_libraries() {
  readelf -d -W "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}
# The newest of the GLIBC_ versions on standard input ("" when none).
newest_glibc() {
  sed -n 's/.*GLIBC_\([0-9][0-9.]*\)$/\1/p' | sort -V | tail -n 1
}
newer_than() { # newer_than <version> <bound>
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ]; }

octave_bound=""
if [ -n "$octave_cli" ]; then
  interpreter=$(ldd "$octave_cli" | awk '/liboctinterp/ { print $3 }')
  [ -n "$interpreter" ] && octave_bound=$(version_needs "$interpreter" | newest_glibc)
fi

check_file() { # check_file <file> <name shown>
  file=$1
  shown=$2
  needs=$(version_needs "$file")
  libraries=$(needed_libraries "$file" | tr '\n' ' ')
  newest=$(echo "$needs" | newest_glibc)
  echo "$shown: needs [${libraries% }], newest GLIBC_${newest:-(none)}"
  case $(basename "$file") in
    vantrix-server | vantrix-client | vantrix-emulator)
      allowed="libc.so.6 libm.so.6 ld-linux-x86-64.so.2" limit=$bound runtime=no ;;
    vantrix.mexa64)
      allowed="libmx.so libmex.so libc.so.6 libm.so.6 ld-linux-x86-64.so.2" limit=$bound runtime=no ;;
    vantrix.mex)
      allowed="libstdc++.so.6 libgcc_s.so.1 libc.so.6 libm.so.6" limit=$octave_bound runtime=yes
      [ -n "$limit" ] || fail "$shown: no Octave interpreter library found to compare with" ;;
    *)
      fail "$shown: an ELF file of no rule here"
      return ;;
  esac
  for library in $libraries; do
    case " $allowed " in
      *" $library "*) ;;
      *) fail "$shown needs $library (allowed: $allowed)" ;;
    esac
  done
  echo "$needs" | while read -r library version; do
    [ -n "$version" ] || continue
    case $version in
      GLIBC_PRIVATE) fail "$shown needs $library's GLIBC_PRIVATE" ;;
      GLIBC_[0-9]*)
        if [ -n "$limit" ] && newer_than "${version#GLIBC_}" "$limit"; then
          fail "$shown needs $version of $library, newer than GLIBC_$limit"
        fi ;;
      *) [ "$runtime" = yes ] || fail "$shown needs $version of $library: no C++ runtime or libgcc_s of the system" ;;
    esac
  done | tee -a "$work/failures"
}

checked=0
for path in "$@"; do
  case $path in
    *.deb)
      root="$work/deb$checked"
      mkdir -p "$root"
      dpkg-deb -x "$path" "$root"
      shown_prefix="$(basename "$path"):"
      ;;
    *) root=$path shown_prefix="" ;;
  esac
  [ -e "$root" ] || { fail "$path is not there"; continue; }
  for file in $(find "$root" -type f | sort); do
    is_elf "$file" || continue
    check_file "$file" "$shown_prefix${file#"$root"/}"
    checked=$((checked + 1))
  done
done
[ -s "$work/failures" ] && status=1
[ "$checked" -gt 0 ] || fail "no ELF file found in $*"
[ "$status" -eq 0 ] && echo "$checked ELF files: each within its rule (GLIBC_$bound for the programs and vantrix.mexa64)"
exit "$status"
