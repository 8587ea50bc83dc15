#!/bin/sh
# packaging/deb_depends.sh on files of known needs: each row the files and
# the Depends value they must give (or "refused": exit 1 and the reason).
# check_deb_depends.sh <deb_depends.sh> <folder of the fixtures>
set -eu
script=$1
built=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

# expect <value> <file>...
expect() {
  wanted=$1
  shift
  names=$(for file in "$@"; do basename "$file"; done | tr '\n' ' ')
  if got=$(sh "$script" "$@" 2>"$built/reason"); then
    [ "$wanted" != refused ] || fail "[$names] gave '$got', not a refusal"
    [ "$wanted" = refused ] || [ "$got" = "$wanted" ] || fail "[$names] gave '$got', not '$wanted'"
  else
    [ "$wanted" = refused ] || fail "[$names] refused ($(cat "$built/reason")), not '$wanted'"
    [ "$wanted" != refused ] || grep -q "no rule for its versions" "$built/reason" ||
      fail "[$names] refused without the reason: $(cat "$built/reason")"
  fi
  echo "[$names] -> ${got:-(nothing)}"
}

expect "" "$built/static_program"
expect "libc6 (>= 2.17)" "$built/old_symbols.so"
expect "libc6 (>= 2.34)" "$built/new_symbols.so"
expect "libc6 (>= 2.34)" "$built/static_program" "$built/old_symbols.so" "$built/new_symbols.so"
expect "" "$built/private_user.so"
expect "libc6 (>= 2.17)" "$built/private_user.so" "$built/old_symbols.so"
expect refused "$built/cxx_user.so"
exit "$status"
