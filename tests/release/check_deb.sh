#!/bin/sh
# The .deb as its installer sees it: the files it holds, the dependencies it
# declares (the Octave ABI of the octave installed here, which the module was
# built for, and the C and C++ runtimes, and nothing for MATLAB's libmx.so and
# libmex.so, which no package provides), and no error from lintian.
# check_deb.sh <package.deb>
set -eu
deb=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/vantrix-server ./usr/bin/vantrix-client ./usr/bin/vantrix-emulator \
  ./usr/share/man/man1/vantrix-server.1.gz ./usr/share/man/man1/vantrix-client.1.gz \
  ./usr/share/man/man1/vantrix-emulator.1.gz ./usr/share/doc/vantrix/copyright \
  ./usr/lib/vantrix/octave/vantrix.mex ./usr/lib/vantrix/octave/vantrix_exchange.m \
  ./usr/lib/vantrix/matlab/vantrix.mexa64 ./usr/lib/vantrix/matlab/vantrix_exchange.m \
  ./usr/lib/vantrix/matlab/vantrix_request.m ./usr/lib/vantrix/matlab/vantrix.m \
  ./usr/lib/vantrix/octave/vantrix_version.m ./usr/lib/vantrix/matlab/vantrix_version.m; do
  echo "$files" | grep -qx "$file" || fail "$deb does not hold $file"
done
for bare in ./usr/bin/server ./usr/bin/client ./usr/bin/emulator; do
  if echo "$files" | grep -qx "$bare"; then fail "$deb holds $bare"; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
abi=$(dpkg-query -W -f='${Provides}' octave | grep -o 'octave-abi-[0-9]*')
for dependency in "$abi" libc6 libstdc++6; do
  echo "$depends" | tr ',' '\n' | grep -q "^ *$dependency\( \|$\)" ||
    fail "Depends: $depends lacks $dependency"
done

case $depends in
  *libmx* | *libmex* | *matlab*) fail "Depends: $depends names MATLAB's libraries" ;;
esac

# lintian exits 2 when it found an error, 1 when it could not check.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" || lintian_status=$?
case $lintian_status in
  0) ;;
  2) fail "lintian reports errors" ;;
  *) fail "lintian could not check $deb (exit $lintian_status)" ;;
esac
if ! dpkg-deb -f "$deb" Package | grep -qx vantrix; then fail "not the vantrix package"; fi
[ "$status" -eq 0 ] && echo "$deb: files, Depends ($depends) and lintian pass"
exit "$status"
