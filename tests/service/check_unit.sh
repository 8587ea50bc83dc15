#!/bin/sh
# The user unit template as systemd reads it: `systemd-analyze --user verify`
# on instances of it, with the server it names found where systemd looks for
# a bare program name (/usr/local/bin, bound over in a mount namespace of
# this check's own), must pass without a word; and the unit keeps what makes
# it a service: restarted after a failure only, its output in the journal,
# started with the user's manager. (Its ExecStart is run by service_tests.)
# check_unit.sh <vantrix-server@.service> <vantrix-server program>
# Exits 77 (skipped) only where no mount namespace can be had, neither as
# root nor in a user namespace.
set -eu
unit=$1
server=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
ln -s "$(readlink -f "$server")" "$work/bin/vantrix-server"
cp "$unit" "$work/units/vantrix-server@.service"
# A mount namespace as root, or in a user namespace of its own otherwise.
if unshare --mount true 2>/dev/null; then
  namespace="unshare --mount"
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  namespace="unshare --user --map-root-user --mount"
else
  echo "SKIPPED: no mount namespace here (unshare --mount), so the unit's program cannot be put where systemd looks"
  exit 77
fi

# The instances as the docs name them: a device name, a path of /dev, and a
# path with characters that systemd escapes.
for port in ttyUSB0 /dev/ttyACM0 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0; do
  instance=$(systemd-escape -- "$port")
  said=$($namespace sh -c '
    mount --bind "$1/bin" /usr/local/bin &&
      XDG_RUNTIME_DIR="$1/runtime" systemd-analyze --man=no --user verify \
        "$1/units/vantrix-server@$2.service" 2>&1' sh "$work" "$instance") ||
    fail "systemd-analyze verify of vantrix-server@$instance.service failed: $said"
  [ -z "$said" ] || fail "systemd-analyze verify of vantrix-server@$instance.service said: $said"
done

# has <setting>: the unit sets it, on a line of its own.
has() { grep -qx "$1" "$unit" || fail "$unit lacks $1"; }
has 'Restart=on-failure'
has 'StandardOutput=journal'
has 'StandardError=journal'
has 'WantedBy=default.target'
[ "$status" -eq 0 ] && echo "$unit: systemd-analyze --user verify passes on every instance form"
exit "$status"
