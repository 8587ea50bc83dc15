#!/bin/sh
# The Linux archive on an older system: a Debian 11 root (glibc 2.31), made
# with debootstrap and kept in <root> so that only the first run downloads.
# In it, with chroot: our ELF host for vantrix.mexa64 is built with that
# system's compiler, and debian11_exchange.sh runs the archive's programs
# against its emulator and the archive's module in the host.
# debian11_check.sh <root> <source dir> <unpacked prefix> <host sources>
#                   <libmx double sources> <libmex double sources>
# (sources relative to the source dir, separated by spaces). Fails, saying
# why, where the root cannot be made or entered (not root, no debootstrap,
# no network to the mirror, no mount namespace).
set -eu
root=$1
source_dir=$2
prefix=$3
host_sources=$4
mx_sources=$5
mex_sources=$6
mirror=${VANTRIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
fail() {
  echo "FAIL: $*"
  exit 1
}
started=$(date +%s)
seconds() { echo "$(($(date +%s) - started)) s"; }

[ "$(id -u)" -eq 0 ] || fail "the Debian 11 check needs root (debootstrap, chroot and mounts); CI runs it as root"
command -v debootstrap >/dev/null || fail "debootstrap is not installed (scripts/bootstrap installs it)"
unshare --mount --propagation private true 2>/dev/null ||
  fail "no mount namespace can be made here, so the root's /dev and /proc cannot be mounted"
[ -x "$prefix/bin/vantrix-server" ] || fail "no unpacked archive at $prefix (release.unpack)"

# A root is used once debootstrap finished it; a broken one is made anew.
if [ ! -e "$root/.made" ]; then
  echo "Making the Debian 11 root $root from $mirror (first run only)"
  rm -rf "$root.partial"
  if ! debootstrap --variant=minbase --include=g++,libgtest-dev bullseye "$root.partial" \
    "$mirror" >"$root.log" 2>&1; then
    tail -n 15 "$root.log"
    fail "debootstrap could not make the Debian 11 root from $mirror (no network?); its log: $root.log"
  fi
  touch "$root.partial/.made"
  rm -rf "$root"
  mv "$root.partial" "$root"
  echo "Debian 11 root made in $(seconds)"
fi

# What the check brings into the root, anew each run.
work=$root/vantrix-check
rm -rf "$work"
mkdir -p "$work/prefix" "$work/host/mexa64-doubles"
cp -a "$prefix/." "$work/prefix/"
(cd "$source_dir" && tar -cf - channel platform matlab tests/support tests/matlab) |
  (mkdir -p "$work/src" && cd "$work/src" && tar -xf -)
cp "$(dirname "$0")/debian11_exchange.sh" "$work/"

# chroot into the root, with /dev (a /dev/shm of its own) and /proc mounted
# for as long as the command runs: the mounts go with the namespace.
in_root() {
  unshare --mount --propagation private sh -eu -c '
    root=$1
    shift
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t proc proc "$root/proc"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/vantrix-check TMPDIR=/tmp \
      LC_ALL=C "$@"' in_root "$root" "$@"
}

system=$(in_root /bin/sh -c '. /etc/os-release && echo "$PRETTY_NAME, $(ldd --version | head -n 1)"') ||
  fail "cannot run a command in the Debian 11 root $root"
echo "In the root: $system"
case $system in
  *"Debian GNU/Linux 11"*) ;;
  *) fail "the root is no Debian 11: $system" ;;
esac

# The host and the doubles of libmx.so and libmex.so, by Debian 11's g++.
echo "$host_sources" >"$work/host.sources"
echo "$mx_sources" >"$work/mx.sources"
echo "$mex_sources" >"$work/mex.sources"
cat >"$work/build.sh" <<'EOF'
set -eu
cd /vantrix-check
flags="-std=c++17 -O1 -Wall -Wextra -pthread -Isrc -Isrc/tests/support -Isrc/tests/matlab"
object() { echo "objects/$(echo "$1" | tr / _).o"; }
mkdir -p objects
compiling=""
for source in $(cat host.sources); do
  g++ $flags -c "src/$source" -o "$(object "$source")" &
  compiling="$compiling $!"
done
for job in $compiling; do wait "$job"; done
for double in mx mex; do
  g++ $flags -fPIC -shared -o "host/mexa64-doubles/lib$double.so" \
    $(for source in $(cat "$double.sources"); do echo "src/$source"; done)
done
g++ -pthread -o host/mexa64_host $(for source in $(cat host.sources); do object "$source"; done) \
  -Lhost/mexa64-doubles -lmx -lmex '-Wl,-rpath,$ORIGIN/mexa64-doubles' -lgtest -ldl
EOF
if ! in_root /bin/sh /vantrix-check/build.sh >"$root.build.log" 2>&1; then
  tail -n 30 "$root.build.log"
  fail "the ELF host did not build in the Debian 11 root (log: $root.build.log)"
fi
echo "Host built with $(in_root g++ --version | head -n 1) after $(seconds)"

if in_root /bin/sh /vantrix-check/debian11_exchange.sh; then
  echo "Debian 11 check passed after $(seconds)"
else
  fail "the archive's files on Debian 11 (above), after $(seconds)"
fi
