#!/bin/sh
# The Depends field a .deb needs for its ELF files, read from the files as
# dpkg-shlibdeps reads them: each library a file needs (NEEDED) is owned by
# the package that dpkg's symbols or shlibs files name for it, and for
# glibc's libraries the lowest version is the newest GLIBC_ symbol version
# the files need of them. dpkg-shlibdeps takes that version per symbol from
# Debian's symbols file instead, which raises some symbols to the release
# that changed their behaviour (sysconf: 2.34) whatever the caller uses; the
# files here are built to run on the symbol versions they name.
#   a static program           needs nothing
#   a library of no package    MATLAB's libmx.so and libmex.so: MATLAB
#                              brings them, no dependency
#   any other package's        refused: no rule here for its versions
# deb_depends.sh <file>...   prints the field's value ("" for none)
# DPKG_INFO: where the symbols and shlibs files are (/var/lib/dpkg/info).
set -eu
info=${DPKG_INFO:-/var/lib/dpkg/info}

# The package of a library, by its soname ("" when no package has it).
package_of() {
  { cat "$info"/*.symbols 2>/dev/null | awk -v name="$1" '/^[^ |*#]/ && $1 == name { print $2 }'
    cat "$info"/*.shlibs 2>/dev/null | awk -v name="$1" '$1 ".so." $2 == name { print $3 }'
  } | sort -u | head -n 1
}
# The versions a file needs of each library: "library version" lines.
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

needs=$(mktemp "${TMPDIR:-/tmp}/vantrix-depends.XXXXXX")
trap 'rm -f "$needs"' EXIT
for file in "$@"; do
  [ -f "$file" ] || { echo "deb_depends.sh: $file is not there" >&2; exit 1; }
  for library in $(needed_libraries "$file"); do
    package=$(package_of "$library")
    case $package in
      "") ;;
      libc6)
        newest=$(version_needs "$file" | awk -v name="$library" '$1 == name { print $2 }' |
          sed -n 's/^GLIBC_\([0-9][0-9.]*\)$/\1/p' | sort -V | tail -n 1)
        echo "libc6 ${newest:-0}" >>"$needs" ;;
      *)
        echo "deb_depends.sh: $file needs $library of $package: no rule for its versions" >&2
        exit 1 ;;
    esac
  done
done
# One entry per package, the highest of the versions its files need.
sort -k1,1 -k2,2V "$needs" | awk '
  { highest[$1] = $2; if (!($1 in seen)) { order[++count] = $1; seen[$1] = 1 } }
  END {
    for (i = 1; i <= count; i++) {
      entry = highest[order[i]] == "0" ? order[i] : order[i] " (>= " highest[order[i]] ")"
      printf "%s%s", (i > 1 ? ", " : ""), entry
    }
    print ""
  }'
