#!/bin/sh
# Runs inside the Debian 11 root (debian11_check.sh): the archive's
# vantrix.mexa64 in our ELF host, built here, for the gateway table and its
# unloading; then the archive's emulator, server and client for an exchange,
# and the module in the host for exchanges through that server and its
# shutdown. Each step's output is shown when it fails.
set -u
cd /vantrix-check
prefix=/vantrix-check/prefix
module=$prefix/lib/vantrix/matlab/vantrix.mexa64
host=/vantrix-check/host/mexa64_host
# The unload tests load the module named here.
export VANTRIX_MEXA64="$module"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
show() { sed 's/^/  | /' "$1"; }
# wait_for <seconds> <command...>: until the command succeeds, at most that long.
wait_for() {
  tries=$(($1 * 20))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}
host_passes() { # host_passes <log> <count> <host arguments...>
  log=$1
  count=$2
  shift 2
  if ! "$host" "$@" >"$log" 2>&1; then
    show "$log"
    fail "the host ended with a failure: $*"
  elif ! grep -q "^\[  PASSED  \] $count test" "$log" || grep -q SKIPPED "$log"; then
    show "$log"
    fail "the host did not pass $count tests, none skipped: $*"
  fi
}

# The gateway table and unloading, with no server running (the relay's
# tests and the lock harness's come later or elsewhere).
host_passes gateway.log "[0-9]*" \
  --gtest_filter=-Reloaded.*:RoundTrip.*:ExchangeRoundTrip.*:StatusRoundTrip.*:DeadLock.* "$module"
host_passes unload.log "[0-9]*" --gtest_filter=Reloaded.*

# The emulator on a pty, the server on it, the console client's message.
rm -f lcd frames.log
"$prefix/bin/vantrix-emulator" --link /vantrix-check/lcd --log /vantrix-check/frames.log \
  >emulator.log 2>&1 &
emulator=$!
wait_for 20 test -L lcd || {
  show emulator.log
  fail "the emulator made no terminal link"
}
"$prefix/bin/vantrix-server" -P=/vantrix-check/lcd >server.log 2>&1 &
server=$!
wait_for 20 grep -q "Startup done." server.log || fail "the server did not start"
client=$("$prefix/bin/vantrix-client" "-S=$(printf '\021\001AS')" 2>&1)
[ "$client" = "
Clean exit." ] || fail "vantrix-client -S: $client"
wait_for 20 grep -q "^\[66\]$" server.log || fail "the server relayed no answer [66] for the client"
# The server's state, as the console client reads it.
state=$("$prefix/bin/vantrix-client" --status 2>&1) || fail "vantrix-client --status: $state"
case $state in
  "A server is running on this channel."*"Exchanges:  1 relayed"*) ;;
  *) fail "vantrix-client --status: $state" ;;
esac

# vantrix.mexa64 through the server: exchanges, post and fetch, shutdown.
export VANTRIX_RELAY_RUNNING=1
host_passes exchange.log 1 --gtest_filter=ExchangeRoundTrip.* "$module"
host_passes status.log 1 --gtest_filter=StatusRoundTrip.* "$module"
host_passes relay.log 1 --gtest_filter=RoundTrip.* "$module"
if wait_for 20 sh -c "! kill -0 $server 2>/dev/null"; then
  wait "$server"
  server_status=$?
  [ "$server_status" -eq 0 ] || fail "the server exited with $server_status"
  grep -q "^Shutdown requested\.$" server.log || fail "the server saw no shutdown request"
  [ "$(tail -n 1 server.log)" = "Clean exit." ] || fail "the server did not end cleanly"
else
  fail "the server did not end on the module's shutdown request"
  kill "$server"
fi
kill "$emulator" 2>/dev/null
wait "$emulator" 2>/dev/null

# Every frame reached the device as posted: the client's, 20 exchanges, the
# state round trip's one, the module's two posts.
frames=$(wc -l <frames.log)
[ "$frames" -eq 24 ] || fail "the device got $frames frames, not 24"
[ "$(head -n 1 frames.log)" = "17 1 65 83" ] || fail "the client's frame: $(head -n 1 frames.log)"
[ "$(tail -n 2 frames.log | tr '\n' ,)" = "17 1 65 83,18 2 200 100 64," ] ||
  fail "the module's posts: $(tail -n 2 frames.log | tr '\n' ,)"
if [ "$status" -ne 0 ]; then
  echo "server:" && show server.log
  echo "frames:" && show frames.log
else
  echo "On $(. /etc/os-release && echo "$PRETTY_NAME"): the gateway table," \
    "unloading, the client's exchange and $frames frames through the archive's server"
fi
exit "$status"
