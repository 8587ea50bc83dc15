# The faults scripts/mutants plants, one `mutant` line each (its arguments:
# scripts/mutants), each with the test that must catch it. Sourced by
# scripts/mutants, never run alone; a fault that no longer applies to its
# file is reported "stale" and wants its pattern moved here.

# A taker that is only stopped taken for one that ended: the server would
# give its ready signal to the next poster.
mutant stopped-taker-counted-dead platform/posix/taker_tokens.cpp \
  's/return probe\.l_type == F_UNLCK \? TokenLook::Released : TokenLook::Held;/return TokenLook::Released;/' \
  native:robustness_tests \
  'run:tests/system/robustness_tests --gtest_filter=DeadPoster.*' \
  'FAILED +\] DeadPoster\.AStoppedPosterKeepsTheReadySignalUntilItEnds'

# A release that never wakes a sleeping waiter.
mutant futex-wake-removed platform/posix/named_semaphores.cpp \
  's/\n *if \(Load\(&state->waiters\) != 0\) Futex\(&state->word, FUTEX_WAKE, 1, nullptr\);//' \
  native:platform_tests '^platform\.native$' \
  'FAILED +\] PosixObjects\.AWaiterAsleepInAnotherProcessIsWoken'

# client.exe prints the usage text after "Too long message.": seen only on
# its standard output.
mutant client-usage-after-error client/main.cpp \
  's/(Err\("\\nToo long message\.\\n"\);)/$1\n    PrintUsage(programName);/' \
  "win32:client win32:server native:client_relay_tests" '^wine32\.client$' \
  'FAILED +\] Wine/ClientExeWithoutServer\.FailsWithItsMessage/TooLong'

# A request check stricter than the rules: 255 refused.
mutant request-check-stricter channel/package.cpp \
  's/whole <= 255\.0/whole <= 254.0/' \
  fuzz:package_fuzz fuzz:package_fuzz \
  'check failed: (IsValidRequest|CheckRequest)'

# A second creator that takes the object before the first one has sized it.
# The window is a few microseconds wide: one run of the race case (20
# rounds) meets it about one time in four, so the case is repeated here.
mutant creation-race-unsized platform/posix/object_files.cpp \
  's/if \(info\.st_size < size\) \{/if (false) {/' \
  native:platform_tests \
  'run:tests/platform/platform_tests --gtest_filter=PosixObjects.TwoProcessesCreating* --gtest_repeat=40' \
  'FAILED +\] PosixObjects\.TwoProcessesCreatingAtOnceShareOneWorkingObject'

# StartServer leaves a lock that a process it cannot tell took (no token).
mutant no-lock-release-at-start channel/conduit.cpp \
  's/\n *platform::ReleaseNamedSemaphore\(lock\);//' \
  native:channel_tests '^channel\.native$' \
  'FAILED +\] ConduitTest\.StartServerOnHeldObjectsRestoresTheStartState'

# StartServer frees a lock that a live process holds: the holder's own
# give-back then finds it free.
mutant live-lock-robbed-at-start channel/conduit.cpp \
  's/    case platform::TakerState::Free:\n    case platform::TakerState::Live:\n      break;/    case platform::TakerState::Free:\n      break;\n    case platform::TakerState::Live:\n      platform::ReleaseNamedSemaphore(lock);\n      break;/' \
  native:channel_tests '^channel\.native$' \
  'FAILED +\] TwoProcesses\.RestartWaitsForALiveLockHolderAndRestoresTheStartState'

# A handle that closes itself calls the system for a null one: a client's
# Shutdown, which holds no claim, then reports a failed close.
mutant owned-handle-closes-null channel/owned_handle.h \
  's/    if \(!handle_\) return true;/    if (false) return true;/' \
  native:channel_tests '^channel\.native$' \
  'FAILED +\] ConduitTest\.StartClientWithoutServerFails'

# StartServer keeps the signals an earlier run left pending.
mutant no-emptying-at-start channel/conduit.cpp \
  's/\n *platform::WaitNamedSemaphore\(semaphores\[slot\]\.get\(\), 0\);/\n    (void)slot;/' \
  native:channel_tests '^channel\.native$' \
  'FAILED +\] (ConduitTest\.StartServerOnHeldObjectsRestoresTheStartState|TwoProcesses\.RestartWaitsForALiveLockHolderAndRestoresTheStartState)'

# A serial read that waits for its bytes without the 50 ms limit. (A read
# that spins instead of sleeping in poll() keeps the limit and is not seen.)
# Run on the relay cases only: the in-process read of the port layer's own
# case would hang with it until ctest's time-out.
mutant read-limit-ignored platform/posix/serial_port.cpp \
  's/ppoll\(&ready, 1, &limit, nullptr\)/ppoll(&ready, 1, nullptr, nullptr)/' \
  native:server_tests 'run:tests/server/server_tests --gtest_filter=Relay.*' \
  'FAILED +\] Relay\.[A-Za-z]*(Silent|Late|Partial)[A-Za-z]*'

# The quarantine after a broken answer counts its quiet from the write,
# not from 1 s after it: an answer late by 160 ms to 1 s slips through.
mutant quiet-from-the-write server/device_link.cpp \
  's/std::int64_t quietFrom = mark;/std::int64_t quietFrom = writtenAt_;/' \
  native:server_tests '^server\.native$' \
  'FAILED +\] Faults/DeviceLinkLateAnswer\.IsDroppedAndTheNextExchangeGetsItsOwn'

# A failed port is never opened again.
mutant no-reopen server/device_link.cpp \
  's/    if \(status\.ok\) \{\n      portFailed_ = false;/    if (false) {\n      portFailed_ = false;/' \
  native:server_tests '^server\.native$' \
  'FAILED +\] Faults/DeviceLinkPortFailure\.ReportedOnceThenReopenedBeforeEachRequest'

# The relay cycle gives the ready signal before it stores the reply.
mutant ready-before-reply server/relay.cpp \
  's/(  const bool stored = channel\.Exchange\(\)\.StoreReply\(state\.reply\);\n)(  const bool readyAgain = )stored && (channel\.CauseEvent\(ServerReadyEvent\));\n/$2$3;\n$1/' \
  native:server_tests '^server\.native$' \
  'FAILED +\] RelayCycleOrder\.TheReadySignalFollowsTheStoredReply'

# Objects that everyone may read, and trusted so.
mutant world-readable-objects platform/posix/object_files.cpp \
  's/0600/0644/g; s/\(info\.st_mode & 077\) == 0/(info.st_mode \& 022) == 0/' \
  native:platform_tests 'run:tests/platform/platform_tests --gtest_filter=PosixObjects.*' \
  'FAILED +\] PosixObjects\.CreatedOwnerOnlyWhateverTheUmask'

# vantrix takes a sparse array for a dense one.
mutant sparse-check-dropped matlab/mx_values.cpp \
  's/mxIsDouble\(array\) && !mxIsSparse\(array\)/mxIsDouble(array)/' \
  native:vantrix_octave '^matlab\.octave\.arguments$' \
  'FAIL sparse[a-z ]*'

# Two stop bits on the line: every exchange still works on a pty, so only
# the settings read back from the device's side show it.
mutant two-stop-bits-posix platform/posix/serial_port.cpp \
  's/settings\.c_cflag \|= CS8 \| CREAD \| CLOCAL;/settings.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL;/' \
  native:server_tests 'run:tests/server/server_tests --gtest_filter=LineSettings.*' \
  'FAILED +\] LineSettings\.NativeServerLeavesTheLine'

mutant two-stop-bits-win32 platform/win32/serial_port.cpp \
  's/settings\.StopBits = ONESTOPBIT;/settings.StopBits = TWOSTOPBITS;/' \
  "win32:server win32:relay_probe native:server_tests" '^wine32\.server$' \
  'FAILED +\] WineLineSettings\.ServerExeLeavesTheLine'

# vantrix_exchange that drops the time-out it was given: the cases still
# see the right identifier, only after the default 10 s.
mutant exchange-timeout-ignored matlab/vantrix_exchange.m \
  's/^(\s*)timeout = double\(value\);/$1timeout = 10;/m' \
  "native:matlab_relay_tests native:vantrix_m_files" '^matlab\.octave\.timeout$' \
  'FAILED +\] StoppedServer/TimeoutBounds\.TakesTheTimeAskedAndNotMuchMore'

# vantrix.mexa64 linked without its version script: the channel, the
# platform layer and the C++ runtime exported to MATLAB's process.
mutant mexa64-exports-everything matlab/CMakeLists.txt \
  's/ -Wl,--version-script=\$\{CMAKE_CURRENT_SOURCE_DIR\}\/mexa64\.map//' \
  native:vantrix_mexa64 '^matlab\.mexa64\.symbols$' \
  'expected mexFunction only'

# vantrix.mexa64 leaves its C++ runtime's emergency pool behind at unload.
mutant mexa64-pool-kept matlab/static_runtime.cpp \
  's/__gnu_cxx::__freeres\(\); \}/}/' \
  "native:vantrix_mexa64 native:mexa64_host" '^matlab\.mexa64\.unload$' \
  'LeakSanitizer: detected memory leaks'

# vantrix.mexa64 takes fstat from the C library: a symbol version newer than
# the glibc it is for.
mutant mexa64-newer-glibc platform/posix/older_glibc_symbols.cpp \
  's/^int fstat\(int fd, struct stat\* info\) \{[^\n]*\}$//m' \
  native:vantrix_mexa64 '^matlab\.mexa64\.glibc$' \
  'needs GLIBC_2\.33 of libc\.so\.6, newer than GLIBC_2\.17'

# The module's own _dl_find_object gives the unwinder no exception tables.
mutant find-object-without-tables platform/posix/older_glibc.cpp \
  's/ehFrame = reinterpret_cast<void\*>\(at\);/ehFrame = nullptr;/' \
  native:older_glibc_tests '^matlab\.mexa64\.older_glibc$' \
  'FAILED +\] OlderGlibc\.FindObjectAgreesWithTheLoader'

# The emulator takes a link over from a live emulator's terminal.
mutant emulator-takes-live-link emulator/terminal_posix.cpp \
  's/if \(IsLivePty\(pointsAt\)\)/if (false)/' \
  "native:emulator native:emulator_tests" \
  'run:tests/emulator/emulator_tests --gtest_filter=EmulatorLink.*' \
  'FAILED +\] EmulatorLink\.RefusesALinkToALiveEmulatorsTerminal'

# A session takes any stored reply for its own, whatever identity it carries.
mutant reply-identity-ignored channel/tagged_exchange.cpp \
  's/if \(block_->package\[0\] == 0 && session_->tags\.replyTag == tag\) \{/if (block_->package[0] == 0) {/' \
  native:mex_gateway_tests '^matlab\.gateway$' \
  'FAILED +\] ExchangeHeld\.AReplyReplacedIsLost'

# A tag taken for the request in the block without its digest: a classic
# post over a tagged request is answered under the tag.
mutant request-digest-ignored channel/tagged_exchange.cpp \
  's/RequestDigest\(request\.element\) == session_->tags\.requestDigest/true/' \
  native:mex_gateway_tests '^matlab\.gateway$' \
  'FAILED +\] ExchangeHeld\.AReplyReplacedIsLost'

# A client that took the ready signal and cannot read the flag keeps it.
mutant taken-ready-kept channel/conduit.cpp \
  's/\n *if \(!ownsObjects && index == ServerReadyEvent\) Signal\(semaphore\);//' \
  native:channel_tests '^channel\.native$' \
  'FAILED +\] ConduitTest\.ClientEndGivesUpOnALockNeverGivenBackAndTouchesNothing'

# A restarted server gives a ready signal beside the one a live session holds.
mutant ready-beside-a-held-one server/ended_clients.cpp \
  's/bool takenByLive = channel\.Recovery\(\)\.LookAtReadySignal\(\) == ReadyLook::TakenByLive;/bool takenByLive = false;/' \
  "native:server native:robustness_tests" \
  'run:tests/system/robustness_tests --gtest_filter=TakerLiveness.ARestart*' \
  'FAILED +\] TakerLiveness\.ARestartUnderAHeldReadySignalGivesNoSecondOne'

# A request whose poster ended before its signal is left in the block.
mutant unsignalled-request-left server/ended_clients.cpp \
  's/    case WaitSliceOver:\n.*?\n      return IdleFinding::Request;/    case WaitSliceOver:\n      return IdleFinding::Nothing;/s' \
  "native:server native:robustness_tests" \
  'run:tests/system/robustness_tests --gtest_filter=TakerLiveness.APosterKilled*' \
  'FAILED +\] TakerLiveness\.APosterKilledBeforeItsSignalHasItsRequestRelayed'

# A port name that leads to another user's device is opened.
mutant foreign-port-opened platform/posix/port_path.h \
  's/return owner == 0 \|\| owner == geteuid\(\);/return true;/' \
  "native:server native:robustness_tests" \
  'run:tests/system/robustness_tests --gtest_filter=ForeignObject.APort*' \
  'FAILED +\] ForeignObject\.APortOfAnotherUserIsNotOpened'

# The channel's objects opened in a way that blocks: a FIFO in their place
# holds the server up.
mutant object-opens-block platform/posix/object_files.cpp \
  's/ \| O_NONBLOCK \| O_CLOEXEC/ | O_CLOEXEC/' \
  "native:server native:robustness_tests" \
  'run:tests/system/robustness_tests --gtest_filter=ForeignObject.AFifo*' \
  'FAILED +\] ForeignObject\.AFifoWhereTheBlockGoesIsRefusedAtOnce'

# New objects get no pages at creation: a full /dev/shm kills the server.
mutant pages-not-allocated platform/posix/object_files.cpp \
  's/const int error = posix_fallocate\(fd, 0, size\);/const int error = 0;/' \
  "native:server native:robustness_tests" \
  'run:tests/system/robustness_tests --gtest_filter=ForeignObject/ForeignObjectFull.*' \
  'FAILED +\] ForeignObject/ForeignObjectFull\.IsNamedAndLeavesNothingBehind/(DevShm|RuntimeFolder)'

# Win32 releases that leave the generation as it was: the record of a ready
# signal that a post consumed still counts, and a classic taker of the next
# one is robbed.
mutant win32-consumed-take-still-counted platform/win32/taker_tokens.cpp \
  's/\n *__atomic_add_fetch\(note\.generation, 1u, __ATOMIC_SEQ_CST\);//' \
  "win32:server win32:robust_probe native:robustness_tests" '^wine32\.robustness$' \
  'FAILED +\] Wine/WineEndedTaker\.AStoppedTakerKeepsItsCountAndAKilledOneIsRecovered/ClassicReadyTaker'

# A suspended Windows taker counted as ended: server.exe robs it.
mutant win32-suspended-taker-counted-ended platform/win32/taker_cells.cpp \
  's/(bool ProcessEnded\(std::uint32_t pid, std::uint32_t createdLow, std::uint32_t createdHigh\) \{)/$1\n  if (pid) return true;/' \
  "win32:server win32:robust_probe native:robustness_tests" '^wine32\.robustness$' \
  'FAILED +\] Wine/WineEndedTaker\.AStoppedTakerKeepsItsCountAndAKilledOneIsRecovered/LockHolder'

# The exchange mode's slice counted from the post instead of the call's
# start: a call whose ready signal came late overruns its slice.
mutant slice-from-the-post matlab/exchange.cpp \
  's/AwaitReply\(conduit, \*nextTicket, deadline, reply\)/AwaitReply(conduit, *nextTicket, Clock::now() + std::chrono::milliseconds(kExchangeSliceMs), reply)/' \
  native:mex_gateway_tests 'run:tests/matlab/mex_gateway_tests --gtest_filter=ExchangeHeld.*' \
  'FAILED +\] ExchangeHeld\.ALateReadySignalLeavesTheCallItsSliceFromItsStart'

# Waiting sessions take the ready signal as it comes, not in the order they
# began to wait: a later one takes an earlier one's turn.
mutant turns-unordered matlab/exchange_waits.cpp \
  's/const bool ordered = platform::TimedWaitsAreFine\(\)/const bool ordered = false \&\& platform::TimedWaitsAreFine()/' \
  native:mex_gateway_tests 'run:tests/matlab/mex_gateway_tests --gtest_filter=ExchangeTurns.*' \
  'FAILED +\] ExchangeTurns\.AnEarlierWaiterGoesFirst'

# A later session lets an earlier claim go first without a bound: a session
# killed while it waited holds every other one off.
mutant turn-deferred-without-bound matlab/exchange_waits.cpp \
  's/if \(!Earliest\(\) && now < deferEnd_\)/if (!Earliest())/' \
  native:mex_gateway_tests 'run:tests/matlab/mex_gateway_tests --gtest_filter=ExchangeTurns.*' \
  'FAILED +\] ExchangeTurns\.AClaimLeftByAWaiterThatWentAwayHoldsNoOneOff'

# vantrix_exchange reports a reply that a classic post replaced as a bad
# reply instead of a lost one.
mutant lost-raised-as-bad-reply matlab/vantrix_exchange.m \
  's/^if status == s\.badReply$/if status == s.badReply || status == s.lost/m' \
  "native:matlab_relay_tests native:vantrix_m_files" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=HeldServerEndInOctave.AReplyReplacedByAClassicPostIsLost' \
  'FAILED +\] HeldServerEndInOctave\.AReplyReplacedByAClassicPostIsLost'

# A port opened again by its name keeps whatever line settings it came
# back with.
mutant reopen-without-line-settings platform/serial_port.cpp \
  's/if \(status\.ok\) status = ApplyLineSettings\(&baudRate\);/(void)baudRate;/' \
  "native:server native:emulator native:robustness_tests" \
  'run:tests/system/robustness_tests --gtest_filter=PortLost.*' \
  'FAILED +\] PortLost\.TheLineIsSetAgainWhenThePortComesBack'

# A fetch that clears the awaited mark without waking the poster held by
# it: the poster goes on only at the bound (POSIX; Windows posters look).
mutant mark-cleared-unwoken channel/tagged_exchange.cpp \
  's/if \(cleared\) platform::WakeWordWaiters\(/if ((void)cleared, false) platform::WakeWordWaiters(/' \
  native:mex_gateway_tests 'run:tests/matlab/mex_gateway_tests --gtest_filter=ExchangeHeld.*' \
  'FAILED +\] ExchangeHeld\.AHeldPosterPostsAtTheOtherSessionsFetch'

# No hold-off: a poster overwrites another session's unfetched reply at once.
mutant hold-off-zero matlab/exchange_timing.h \
  's/kAwaitedFetchBoundMs = 40;/kAwaitedFetchBoundMs = 0;/' \
  native:mex_gateway_tests 'run:tests/matlab/mex_gateway_tests --gtest_filter=ExchangeHeld.*' \
  'FAILED +\] ExchangeHeld\.AwaitedReplyHoldsTheNextPosterForTheBoundOnly'

# The awaited mark never set: nothing holds the next poster.
mutant mark-never-set channel/tagged_exchange.cpp \
  's/block_->WriteMark\(kReplyAwaited, MarkBitsOf\(tag\)\);/block_->ClearMark();/' \
  native:mex_gateway_tests 'run:tests/matlab/mex_gateway_tests --gtest_filter=ExchangeHeld.*' \
  'FAILED +\] ExchangeHeld\.AwaitedReplyHoldsTheNextPosterForTheBoundOnly'

# The Win32 word wait 1000 times too long: a call waiting for its reply
# overruns its slice by minutes; the stuck-call watch names the case. (The
# signalled wait of a client with a cell, the one every suite's client
# takes.)
mutant win32-word-wait-too-long platform/win32/word_wait.cpp \
  's/WaitForSingleObject\(event, \(timeoutUs \+ 999\) \/ 1000\)/WaitForSingleObject(event, timeoutUs + 999)/' \
  "win32:mex_host win32:vantrix_mex" '^wine32\.matlab\.gateway$' \
  'FAILED +\] (ExchangeHeld|ExchangeTurns)\.[A-Za-z]+: a mode-5 call did not return'

# The Win32 claim made without its name: every server end gets a claim of
# its own. The cases that see it fail, and end the server ends they started
# (the suite used to sit until its time-out behind one left running).
mutant win32-claim-unnamed platform/win32/claims.cpp \
  's/CreateMutexA\(&attributes, FALSE, claimName\)/CreateMutexA(\&attributes, FALSE, nullptr)/' \
  win32:channel_tests '^wine32\.channel$' \
  'FAILED +\] TwoProcesses\.(AnAbandonedClaimIsTakenOver|OfServerEndsStartedTogetherExactlyOneServes)'

# Children of a failed case left running by the suites' own support.
mutant children-left-running tests/support/child_process_posix.cpp \
  's/    EndProcessTree\(pid\);\n    \+\+ended;/    ++ended;/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ChildrenEnd*' \
  'FAILED +\] ChildrenEndWithTheTest\.AFailedCaseLeavesNoServerEndRunning'

# The give-back for an ended taker made by a plain store instead of the
# compare-and-swap from the word seen: a live process that took the count
# after the look loses it.
mutant give-back-without-swap platform/posix/named_semaphores.cpp \
  's/if \(!Swap\(&state->word, &expected, 1u\)\) return false;/__atomic_store_n(\&state->word, 1u, __ATOMIC_SEQ_CST);/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=Takes/GiveBack.*' \
  'FAILED +\] Takes/GiveBack\.ALiveTakerAfterTheLookKeepsTheCount/(Lock|ReadySignal)'

# The same swap from the word as it is now (any taker of a taken count)
# instead of the word the look saw.
mutant give-back-from-the-word-now platform/posix/named_semaphores.cpp \
  's/std::uint32_t expected = take;/std::uint32_t expected = Load(\&state->word) \& ~kCountMask;/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=Takes/GiveBack.*' \
  'FAILED +\] Takes/GiveBack\.ALiveTakerAfterTheLookKeepsTheCount/(Lock|ReadySignal)'

# The server end's give-back of the ready signal from a look of its own at
# that moment instead of the idle look's: it gives back whatever take it
# finds then, a live one too.
mutant ready-give-back-looks-anew channel/taker_recovery.cpp \
  's/return platform::GiveBackForEndedTaker\(ready_, readyTake_\) == ObjectResult::Ok;/platform::LookAtTaker(ready_, \&readyTake_);\n  return platform::GiveBackForEndedTaker(ready_, readyTake_) == ObjectResult::Ok;/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=Takes/GiveBack.*' \
  'FAILED +\] Takes/GiveBack\.ALiveTakerAfterTheLookKeepsTheCount/ReadySignal'

# The Win32 give-back that ignores the generation its look saw: a release
# and a live take since the look go unnoticed.
mutant win32-give-back-ignores-generation platform/win32/taker_tokens.cpp \
  's/\n *if \(\(seen & kGenerationMask\) != take\) return ObjectResult::Busy;//' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='Takes/GiveBack.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] Takes/GiveBack\.ALiveTakerAfterTheLookKeepsTheCount/(Lock|ReadySignal)'

# The poll ring's look that ignores the flag the kernel raises at a wake:
# a change made by another process shows only once this thread asked the
# ring for completions, so a restarted server's new names go unseen.
mutant ring-flag-ignored platform/posix/poll_ring.cpp \
  's/\(IORING_SQ_TASKRUN \| IORING_SQ_CQ_OVERFLOW\)\) return false;/(IORING_SQ_CQ_OVERFLOW)) return false;/' \
  native:platform_tests 'run:tests/platform/platform_tests --gtest_filter=*FolderWatch*' \
  'FAILED +\] BothMeans/FolderWatchTest\.AChangeMadeWhileThisThreadRunsWithoutAKernelCallShows/PollRing'

# The server's naps after a reply that do not sleep: a core burnt through
# every pause of a measurement loop.
mutant naps-without-sleep platform/posix/named_semaphores.cpp \
  's/const struct timespec nap = \{0, kNapUs \* 1000L\};/const struct timespec nap = {0, 0};/' \
  native:robustness_tests 'run:tests/system/robustness_tests --gtest_filter=WaitingServer.*' \
  'FAILED +\] WaitingServer\.ServesEachRequestAfterItsPauseAndLeavesTheProcessorMeanwhile'

# Naps that go on to the end of the wait's slice: an idle server that keeps
# waking.
mutant naps-without-end platform/posix/named_semaphores.cpp \
  's/if \(nowUs >= wakefulEndUs \|\| \(!forever && nowUs >= endUs\)\) break;/if (!forever \&\& nowUs >= endUs) break;/' \
  native:robustness_tests 'run:tests/system/robustness_tests --gtest_filter=WaitingServer.*' \
  'FAILED +\] WaitingServer\.ServesEachRequestAfterItsPauseAndLeavesTheProcessorMeanwhile'

# The Win32 look that never trusts the wait marks: a count that a client
# killed inside its take left stays taken while other sessions keep trying.
mutant win32-wait-marks-ignored platform/win32/taker_tokens.cpp \
  's/const bool noLiveTake = marksCleared && !takers.liveWaiterUnmarked;/const bool noLiveTake = false;/' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='Takes/TakeWindow.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] Takes/TakeWindow\.AKilledTakersCountComesBackWhileOthersKeepTrying/(Lock|ReadySignal)'

# The Win32 look that takes every live waiter for marked: a client stopped
# between its take and its record is robbed of its count.
mutant win32-wait-marks-assumed platform/win32/taker_tokens.cpp \
  's/if \(!holder && !marked\) takers->liveWaiterUnmarked = true;/if (false) takers->liveWaiterUnmarked = marked;/' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='Takes/TakeWindow.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] Takes/TakeWindow\.AStoppedTakerKeepsItsCountBesideEndedAndLiveWaiters/(Lock|ReadySignal)'

# The Win32 looks that see the first takers' table alone: the counts of
# clients whose cells are in the second table never come back.
mutant win32-second-table-unlooked platform/win32/taker_tokens.cpp \
  's/const int cells = more \? kAllCells : kCells;/const int cells = kCells;/' \
  "win32:server win32:robust_probe native:robustness_tests" '^wine32\.crowd$' \
  'FAILED +\] WineCrowd\.TwoHundredClientsInsideACallAndTheCountsOfTheKilledOnesComeBack'

# A Win32 client with no cell that takes all the same: its take is off the
# record.
mutant win32-take-without-a-cell platform/win32/taker_tokens.cpp \
  's/if \(!token\.area \|\| token\.cell\) return true;/return true;/' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='FullTables.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] FullTables\.AClientWithoutACellTakesNothingUntilItHasOneAndThenTakesOnRecord'

# A Win32 word wait without a cell that waits for one only: it misses its
# word's change until its limit.
mutant win32-cellless-wait-blind-to-its-word platform/win32/taker_tokens.cpp \
  's/if \(\(word && \*word != expected\) \|\| \*leftUs == 0\) return false;/if (*leftUs == 0) return false;/' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='FullTables.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] FullTables\.AClientWithoutACellTakesNothingUntilItHasOneAndThenTakesOnRecord'

# A Win32 waker that leaves the second table's waiters asleep.
mutant win32-second-table-unwoken platform/win32/word_wait.cpp \
  's/if \(!(WakeEach\(token, token\.area->waiters, kWaiterWords, 0, kCells, kMoreWaitersBit\))\) return;/$1;\n  return;/' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='FullTables.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] FullTables\.AWaiterInTheSecondTableIsWokenByAWakerInTheFirst'

# A Win32 look at a cell that counts its entry whatever it holds: an ended
# process's idle cell passes for the taker of a count nobody on record
# holds, and the count is given back.
mutant win32-look-past-the-entry platform/win32/taker_cells.cpp \
  's/\n *if \(!MayHold\(look->entry, generation\)\) return false;//' \
  "win32:channel_tests" \
  "run:GTEST_FILTER='Takes/TakeWindow.*' ctest -R '^wine32\\.channel\$' --output-on-failure" \
  'FAILED +\] Takes/TakeWindow\.ACountNobodyOnRecordHoldsIsNotTakenForALiveWaiters/(Lock|ReadySignal)'

# A server that writes its first request at once after one killed while the
# controller still owed it an answer: that answer becomes the new request's.
mutant start-without-quiet-line server/server.cpp \
  's/AwaitAnEarlierAnswer\(link, keeper\.State\(\), leftFound\);//' \
  "native:robustness_tests native:server" \
  "run:tests/system/robustness_tests --gtest_filter='Moments/InStepRestartWhileAnswering.*/Kill5ms:Moments/InStepRestartWhileAnswering.*/Kill15ms'" \
  'FAILED +\] Moments/InStepRestartWhileAnswering\.TheNextRequestGetsItsOwnAnswerAndTheLineStaysInStep/Kill(5|15)ms'

# The last write's moment kept from the state record: a server started after
# one killed in its first exchange cannot tell that an answer is on its way.
mutant last-write-unrecorded server/state_keeper.cpp \
  's/writer_\.PublishLastWrite\(state_\.lastWriteMs, state_\.lastWriteLateMs\);//' \
  "native:robustness_tests native:server" \
  "run:tests/system/robustness_tests --gtest_filter='Moments/InStepRestartWhileAnswering.*/Kill5ms:Moments/InStepRestartWhileAnswering.*/Kill15ms'" \
  'FAILED +\] Moments/InStepRestartWhileAnswering\.TheNextRequestGetsItsOwnAnswerAndTheLineStaysInStep/Kill(5|15)ms'

# A port opened again is written to at once, while the device may still be
# answering the request whose transfer failed.
mutant reopen-without-quiet-line server/device_link.cpp \
  's/if \(wroteOnce_\) AwaitQuietLineAfter\(writtenAt_, lateMs_\);//' \
  native:server_tests \
  "run:tests/server/server_tests --gtest_filter='Faults/DeviceLinkPortFailure.*'" \
  'FAILED +\] Faults/DeviceLinkPortFailure\.ReportedOnceThenReopenedBeforeEachRequest/(Read|Write)'

# Bytes queued right behind a whole answer go unseen: the answer is relayed
# and the bytes wait for the next request's discard or read.
mutant no-look-behind-the-answer server/device_link.cpp \
  's/if \(got > 0\) \{/if (false) {/' \
  native:server_tests \
  "run:tests/server/server_tests --gtest_filter='DeviceLinkReply.*'" \
  'FAILED +\] DeviceLinkReply\.BytesRightAfterAWholeAnswerBreakIt'

# An answer clearly sooner than the controller answers is taken as it is: a
# line one answer behind stays so.
mutant too-soon-never-seen server/answer_times.cpp \
  's/return measured \+ margin < reference;/return false;/' \
  native:server_tests \
  "run:tests/server/server_tests --gtest_filter='DeviceLinkInStep.*'" \
  'FAILED +\] DeviceLinkInStep\.(AnAnswerTooSoonWithMoreAfterItIsAnEarlierOnes|NoiseBeforeAShortAnswerCostsOneExchangeAtMost)'

# A sooner answer refused without the look for what follows it: a controller
# that gets quicker has its answers thrown away.
mutant too-soon-refused-unseen server/device_link.cpp \
  's/if \(times_\.TooSoon\(tookUs, wireUs\)\) \{/if (times_.TooSoon(tookUs, wireUs)) {\n    report_.soonerUs = tookUs;\n    return AbandonAnswer(reply, AnswerFault::OutOfStep);/' \
  native:server_tests \
  "run:tests/server/server_tests --gtest_filter='DeviceLinkInStep.*'" \
  'FAILED +\] DeviceLinkInStep\.AControllerThatAnswersSoonerIsRelayed'

# Of servers started together on one port, the ones that find it busy while
# the first takes the channel are told that some program holds the port.
mutant busy-port-not-told-a-server server/port_setup.cpp \
  's/if \(serverRunning && serverRunning\(\)\) \{/if (false) {/' \
  "native:server_tests native:server" \
  "run:tests/server/server_tests --gtest_filter='ServerStartup.APortTaken*'" \
  'FAILED +\] ServerStartup\.APortTakenByAServerStartingAtTheSameMomentIsToldOfTheServer'

# A Windows server that takes finding no objects for an earlier server's
# end in order: it writes at once after one that was killed while the
# controller still owed it an answer.
mutant win32-killed-server-taken-for-ended-in-order platform/win32/shared_memory.cpp \
  's/bool ObjectsOutliveAKilledCreator\(\) \{ return false; \}/bool ObjectsOutliveAKilledCreator() { return true; }/' \
  "win32:server win32:robust_probe native:robustness_tests" '^wine32\.in_step$' \
  'FAILED +\] Moments/WineInStepRestart\.TheNextRequestsGetTheirOwnAnswers/(Usb)?Kill(5|300)ms'

# Every line taken for one that carries bytes at its rate: on a
# pseudo-terminal, where a long request's answer comes as soon as a short
# one's, requests of mixed lengths seem to come too soon, and each such
# answer waits out the look behind it.
mutant every-line-taken-for-paced server/answer_times.cpp \
  's/    if \(kept_\[i\]\.tookUs < kept_\[i\]\.wireUs - kPacedSlackUs\) return false;\n//' \
  native:server_tests \
  "run:tests/server/server_tests --gtest_filter='DeviceLinkInStep.*'" \
  'FAILED +\] DeviceLinkInStep\.MixedLengthsOnAFastLineAreNeverTooSoon'

# A server killed before its first write hands on no last write: the
# server after it writes at once while an earlier server's answer is on
# its way.
mutant last-write-not-carried server/state_keeper.cpp \
  's/  if \(found\) CarryLastWrite\(left\);\n//' \
  "native:robustness_tests native:server" \
  "run:tests/system/robustness_tests --gtest_filter='InStepTwoRestarts.*'" \
  'FAILED +\] InStepTwoRestarts\.AServerKilledBeforeItsFirstWriteLeavesTheWaitToTheNext'

# A forked child posts under its parent's tag start: the first post of each
# carries the same tag, and one takes the other's answer.
mutant forked-child-keeps-the-tag-start channel/post_tags.cpp \
  's/if \(!started \|\| startedIn != generation\) \{/if (!started) {/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ForkedChild.*' \
  'FAILED +\] ForkedChild\.PostsUnderTagsOfItsOwn'

# The fork count never raised in a child: the same fault, from the platform.
mutant fork-generation-never-raised platform/posix/process_id.cpp \
  's/void RaiseGeneration\(\) \{ \+\+generation; \}/void RaiseGeneration() {}/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ForkedChild.*' \
  'FAILED +\] ForkedChild\.PostsUnderTagsOfItsOwn'

# The same, met where users meet it: an Octave session that forks.
mutant forked-session-shares-tags channel/post_tags.cpp \
  's/if \(!started \|\| startedIn != generation\) \{/if (!started) {/' \
  "native:matlab_relay_tests native:vantrix_octave" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=*ForkedSessionInOctave*' \
  'FAILED +\] Schedules/ForkedSessionInOctave\.NeitherSideGetsTheOthersAnswer/ThePosterStopped'

# A forked child keeps its parent's kept descriptors: the token's lock on
# one then outlives whichever of the two ends first.
mutant kept-descriptors-carried-into-a-child platform/posix/kept_mappings.cpp \
  's/void Table::ForgetInChild\(\) \{\n  table\.ForgetAll\(\);/void Table::ForgetInChild() {/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ForkedChild.*' \
  'FAILED +\] ForkedChild\.CarriesNoDescriptorTheParentKeepsForTheChannel'

# A token held in a call on a descriptor of its own, carried into a child.
mutant token-descriptor-carried-into-a-child platform/posix/taker_tokens.cpp \
  's/\n  if \(held\.fd >= 0 && held\.keptSerial == 0\) close\(held\.fd\);\n  held = Held\(\);/\n  held = Held();/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ForkedChild.*' \
  'FAILED +\] ForkedChild\.CarriesNoTokenItsParentHoldsInACall'

# The folder's watch (its inotify queue and poll ring) shared with a child.
mutant watch-carried-into-a-child platform/posix/folder_watch.cpp \
  's/if \(theWatch\) theWatch->ForgetInherited\(\);/(void)theWatch;/' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ForkedChild.*' \
  'FAILED +\] ForkedChild\.CarriesNoDescriptorTheParentKeepsForTheChannel'

# A child's table of open semaphores still lists its parent's, whose views
# went with the kept table: ending a call reads an unmapped view.
mutant open-semaphores-carried-into-a-child platform/posix/named_semaphores.cpp \
  's/\n  for \(OpenTable::Entry& entry : openSemaphores\.entries_\) entry = OpenTable::Entry\(\);//' \
  native:channel_tests 'run:tests/channel/channel_tests --gtest_filter=ForkedChild.*' \
  'FAILED +\] ForkedChild\.CallsOfItsOwnWhileItsParentIsInACall'

# The same, where users meet it: an Octave session's child killed holding
# the ready signal leaves every later exchange "not ready" while the parent
# lives.
mutant forked-taker-wedges-the-session platform/posix/kept_mappings.cpp \
  's/void Table::ForgetInChild\(\) \{\n  table\.ForgetAll\(\);/void Table::ForgetInChild() {/' \
  "native:matlab_relay_tests native:vantrix_octave" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=*ForkedSessionInOctave.AChildKilled*' \
  'FAILED +\] ForkedSessionInOctave\.AChildKilledHoldingTheReadySignalLeavesTheParentServed'

# The runtime folder taken whatever its mode: a folder that others may enter
# holds the channel, where another user could take or see the names.
mutant own-folder-mode-unchecked platform/posix/object_files.cpp \
  's/ &&\n         \(info\.st_mode & \(S_IRWXG \| S_IRWXO\)\) == 0;/;/' \
  "native:robustness_tests native:server native:client" \
  "run:tests/system/robustness_tests --gtest_filter='ChannelPlace/ChannelPlaceOf.*'" \
  'FAILED +\] ChannelPlace/ChannelPlaceOf\.TheServerAndTheClientMeetThereAndAForeignSharedNameMattersOnlyThen/NoRuntimeFolder'

# A session that looks only where it would make the channel now: a server
# started before the runtime folder qualified is never found.
mutant session-looks-in-one-place channel/conduit.cpp \
  's/    if \(order\[at\] == first\) continue;/    if (order[at] != first) continue;/' \
  "native:robustness_tests native:server native:client" \
  "run:tests/system/robustness_tests --gtest_filter='ChannelPlace.*'" \
  'FAILED +\] ChannelPlace\.AServerStartedWithoutTheFolderIsFoundOnceItQualifies'

# A server that looks for another one only in its own place: started at the
# moment another one started in /dev/shm (after the server's own look
# before its port), it takes the channel beside it.
mutant server-looks-in-one-place channel/conduit.cpp \
  's/\(FindServer\(key, &running\) && running != own\)/false/' \
  native:channel_tests \
  "run:tests/channel/channel_tests --gtest_filter='ConduitPlaces.*'" \
  'FAILED +\] ConduitPlaces\.StartServerIsRefusedBesideAClaimInAnotherPlace'

# A 1.1.0 server's names not looked at: it goes untold.
mutant unmarked-names-unseen channel/server_look.cpp \
  's/if \(platform::PlaceUsable\(unmarked\) &&/if (false \&\&/' \
  "native:robustness_tests native:server native:client" \
  "run:tests/system/robustness_tests --gtest_filter='ChannelPlace*'" \
  'FAILED +\] ChannelPlace/BesideAnEarlierServer\.EveryProgramNamesItsRelease/Release110'

# The exchange mode talks to a 1.2.0 server, whose record has no last
# write's bound.
mutant earlier-record-taken-for-this-release channel/server_state.cpp \
  's/Load\(&record->format\) == kStateFormat && Load\(&record->lastWriteLateMs\) == 0;/false;/' \
  native:mex_gateway_tests \
  "run:tests/matlab/mex_gateway_tests --gtest_filter='ExchangeHeld.*'" \
  'FAILED +\] ExchangeHeld\.ServerWhoseRecordIsOf120IsRefused'

# Kept mappings in the runtime folder vouched for by a watch of /dev/shm
# alone: a server's end there goes unseen by a quiet watch.
mutant kept-folder-unwatched platform/posix/kept_mappings.cpp \
  's/    if \(!watch::IncludeFolderOf\(path\)\) return nullptr;\n//' \
  "native:robustness_tests native:server native:client" \
  "run:tests/system/robustness_tests --gtest_filter='*Kept*'" \
  'FAILED +\] Robustness/ServerEndsUnderAKeptClient\.TheNextTransactionSeesWhatTheNamesNameNow'

# The port's read limit stays 50 ms whatever --answer-ms says: a device
# that answers after 200 ms never gets its answer through.
mutant answer-wait-unapplied-posix platform/posix/serial_port.cpp \
  's/timing\.readLimitMs = readLimitMs_;/timing.readLimitMs = kReadTimeLimitMs;/' \
  native:robustness_tests 'run:tests/system/robustness_tests --gtest_filter=Robustness/SlowDevice.*' \
  'FAILED +\] Robustness/SlowDevice\.EachRequestGetsItsOwnAnswerOrTheCauseNamesTheWait/AnswerWaitAboveTheDelay'

mutant answer-wait-unapplied-win32 platform/win32/serial_port.cpp \
  's/timeouts\.ReadTotalTimeoutConstant = readLimitMs_;/timeouts.ReadTotalTimeoutConstant = kReadTimeLimitMs;/' \
  "win32:server win32:robust_probe native:robustness_tests" '^wine32\.robustness$' \
  'FAILED +\] Wine/WineSlowDevice\.EachRequestGetsItsOwnAnswerOrTheCauseNamesTheWait/AnswerWaitAboveTheDelay'

# The server reads --answer-ms but never gives it to the port.
mutant answer-wait-not-given server/server.cpp \
  's/\n *port\.SetReadLimitMs\(static_cast<std::uint32_t>\(options\.answerMs\)\);//' \
  "native:server native:robustness_tests" 'run:tests/system/robustness_tests --gtest_filter=Robustness/SlowDevice.*' \
  'FAILED +\] Robustness/SlowDevice\.EachRequestGetsItsOwnAnswerOrTheCauseNamesTheWait/AnswerWaitAboveTheDelay'

# The cause of a late answer names 50 ms whatever the wait was.
mutant answer-wait-unnamed server/server.cpp \
  's/\n *state\.answerMs = options\.answerMs;//' \
  "native:server native:robustness_tests" 'run:tests/system/robustness_tests --gtest_filter=Robustness/SlowDevice.*' \
  'FAILED +\] Robustness/SlowDevice\.EachRequestGetsItsOwnAnswerOrTheCauseNamesTheWait/AnswerWaitBelowTheDelay'

# A late bound shorter than the answer wait taken as given.
mutant late-below-answer-taken server/command_line.cpp \
  's/\} else if \(options\.lateMs < options\.answerMs\) \{/} else if (false) {/' \
  native:server_tests 'run:tests/server/server_tests --gtest_filter=ServerCommandLine.*' \
  'FAILED +\] ServerCommandLine\.TheLateBoundFollowsTheAnswerWait'

# The late bound left at 1 s however long the answer wait.
mutant late-not-following-answer server/command_line.cpp \
  's/std::max\(kDefaultLateMs, 2 \* answerMs\)/std::max(kDefaultLateMs, answerMs)/' \
  native:server_tests 'run:tests/server/server_tests --gtest_filter=ServerCommandLine.*' \
  'FAILED +\] ServerCommandLine\.TheLateBoundFollowsTheAnswerWait'

# With --log, a SIGHUP that a process sends ends the run as before: a log
# rotated by renaming is written on under its old name, and the server goes.
mutant sent-hangup-stops platform/posix/stop_signals.cpp \
  's/if \(signal == SIGHUP && sentHangUpReopens && info && info->si_code <= 0\) \{/if (false) {/' \
  "native:server native:server_tests" 'run:tests/server/server_tests --gtest_filter=ServerLogReopen.*' \
  'FAILED +\] ServerLogReopen\.SentHangUpMovesTheLogToANewFileOfItsName'

# The kernel's SIGHUP at a terminal's hang-up taken for a reopen request:
# a server started with --log in a window outlives the window.
mutant terminal-hangup-reopens platform/posix/stop_signals.cpp \
  's/ && info && info->si_code <= 0\) \{/) {/' \
  "native:server native:server_tests" 'run:tests/server/server_tests --gtest_filter=ServerLogReopen.*' \
  'FAILED +\] ServerLogReopen\.ATerminalsHangUpStillEndsTheRun'

# The reopen opens the new file and lets it go, writing on to the old one.
mutant reopen-keeps-the-old-file server/server.cpp \
  's/    if \(file_\) std::fclose\(file_\);\n    file_ = fresh;/    std::fclose(fresh);/' \
  "native:server native:server_tests" 'run:tests/server/server_tests --gtest_filter=ServerLogReopen.*' \
  'FAILED +\] ServerLogReopen\.SentHangUpMovesTheLogToANewFileOfItsName'

# The installed vantrix-server's help names the build tree's client.
mutant help-names-the-build-client server/command_line.cpp \
  's/return name\.rfind\("vantrix-", 0\) == 0 \? "vantrix-client" : "client";/return "client";/' \
  "native:server native:server_tests" 'run:tests/server/server_tests --gtest_filter=ServerProgram.*' \
  'FAILED +\] ServerProgram\.HelpNamesTheClientBesideIt'

# A unit that restarts the server after a clean shutdown too: a client's
# shutdown request could never stop it.
mutant unit-restarts-always packaging/systemd/vantrix-server@.service \
  's/^Restart=on-failure$/Restart=always/m' \
  native:server '^service\.verify$' \
  'FAIL: .* lacks Restart=on-failure'

# A unit that gives the server its instance name as it stands (escaped, as
# -dev-pts-3), not the port it stands for.
mutant unit-port-escaped packaging/systemd/vantrix-server@.service \
  's/--port=%I/--port=%i/' \
  "native:server native:service_tests" '^service\.exec_start$' \
  'FAILED +\] ServiceUnit\.ExecStartRunsTheServerOnTheInstancesPort'

# A misspelt key in the unit, which systemd ignores with a warning.
mutant unit-key-misspelt packaging/systemd/vantrix-server@.service \
  's/^SyslogIdentifier=/SysLogIdentifier=/m' \
  native:server '^service\.verify$' \
  "FAIL: systemd-analyze verify of vantrix-server@ttyUSB0\\.service said: .*Unknown key"

# The .deb's libc6 need taken from one file (the last) instead of the
# newest any of them needs.
mutant depends-not-the-newest packaging/deb_depends.sh \
  's/\{ highest\[\$1\] = \$2;/{ if (!(\$1 in highest)) highest[\$1] = \$2;/' \
  native:deb_depends_fixtures '^packaging\.depends$' \
  "FAIL: \\[static_program old_symbols\\.so new_symbols\\.so \\] gave 'libc6 \\(>= 2\\.17\\)'"

# The .deb's libc6 need written down instead of read from the files.
mutant depends-hard-coded packaging/deb_depends.sh \
  's/echo "libc6 \$\{newest:-0\}" >>"\$needs"/echo "libc6 2.17" >>"\$needs"/' \
  native:deb_depends_fixtures '^packaging\.depends$' \
  "FAIL: \\[new_symbols\\.so \\] gave 'libc6 \\(>= 2\\.17\\)', not 'libc6 \\(>= 2\\.34\\)'"

# Only the first link of a port's name looked at: a link of the user's that
# leads through another user's link is followed.
mutant link-chain-unwalked platform/posix/port_access.cpp \
  's/step < kMostLinks;/step < 1;/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/AChainThroughAnotherUsersLink'

# The foreign refusal says nothing of the link or device it found.
mutant foreign-refusal-unnamed server/port_setup.cpp \
  's/\n *console\.Err\("%s", PortAccessLine\(platform::DiagnosePortAccess\(portName\)\)\.c_str\(\)\);//' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/AChainThroughAnotherUsersLink'

# A user already given the port's group, in a login begun before, is told
# to run usermod again.
mutant new-group-taken-for-none platform/posix/port_access.cpp \
  's/ListedInGroup\(access\.user, info\.st_gid\) \?/false ?/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/InTheGroupButNotInThisLogin'

# The group database's member lists not read: only a primary group counts.
mutant group-members-unread platform/posix/port_access.cpp \
  's/listed = listed \|\| member == user;/(void)member;/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/InTheGroupButNotInThisLogin'

# The user's primary group in /etc/passwd not counted as the next login's.
mutant primary-group-unread platform/posix/port_access.cpp \
  's/listed = IsNumber\(fields\[3\], group\);/listed = false;/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/ItsOwnGroupButNotInThisLogin'

# A user in the port's group, refused for another reason (an access list),
# is told to join the group.
mutant login-groups-unread platform/posix/port_access.cpp \
  's/\n *if \(InLoginGroups\(info\.st_gid\)\) return ReadAndWrite\(info\.st_mode, S_IRGRP, S_IWGRP\);//' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/InTheGroupButRefusedByAnAccessList'

# Another user's terminal taken for a port of the user's that needs a group.
mutant another-users-terminal-unnamed platform/posix/port_access.cpp \
  's/\} else if \(!OwnedByUsOrRoot\(info\.st_uid\)\) \{/} else if (false) {/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/AnotherUsersTerminal'

# A regular file or a folder judged by its mode as if it were a device.
mutant plain-file-judged-as-device platform/posix/port_access.cpp \
  's/if \(!S_ISCHR\(info\.st_mode\)\) \{/if (false) {/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/APlainFile'

# A device whose mode lets the user in judged by its group all the same: an
# ordinary user naming /dev/null is told to join the group root.
mutant open-device-judged-by-group platform/posix/port_access.cpp \
  's/\} else if \(ModeLetsUsIn\(info\)\) \{/} else if (false) {/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/ADeviceAnyoneMayOpenButNoTerminal'

# A port only root may open: the user is left with no fix.
mutant only-root-unnamed platform/posix/port_access.cpp \
  's/\} else if \(info\.st_uid == 0 && !ReadAndWrite\(info\.st_mode, S_IROTH, S_IWOTH\)\) \{/} else if (false) {/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/RootsAlone'

# A link to nothing told as a missing port, not named with where it leads.
mutant dangling-link-unnamed platform/posix/port_access.cpp \
  's/if \(errno == ENOENT && !previous\.empty\(\)\) \{/if (false) {/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/ALinkToNothing'

# A folder that is no terminal told only "That is no serial port".
mutant no-terminal-undiagnosed server/port_setup.cpp \
  's/ \|\|\n *fault == platform::OpenFault::NotSerial//' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortCause*'" \
  'FAILED +\] PortCause/PortCause\.IsNamedWithItsFix/AFolder'

# A read or write failure given by its number alone.
mutant port-error-meaning-unsaid server/relay.cpp \
  's/if \(!meaning\.empty\(\)\) console\.Err\(/if (false) console.Err(/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='PortLost.*'" \
  'FAILED +\] PortLost\.ReportedOnceAnsweredAtOnceWhileAwayAndReopenedWhenBack'

# The status record's last error given by its number alone.
mutant status-error-meaning-unsaid server/state_keeper.cpp \
  's/meaning\.empty\(\) \? "" : ": ", meaning\.c_str\(\)/"", ""/' \
  "native:server native:server_tests" \
  "run:tests/server/server_tests --gtest_filter='ServerStatus.*'" \
  'FAILED +\] ServerStatus\.TellsAPortLostAndOpenAgain'

# A leftover of the user's own in the channel's place sends the user to
# its owner.
mutant own-leftover-sent-to-owner server/server.cpp \
  's/if \(platform::ObjectFileIsOwn\(channel\.FailedName\(\)\)\) \{/if (false) {/' \
  "native:server native:robustness_tests" \
  "run:tests/system/robustness_tests --gtest_filter='ForeignObject.*'" \
  'FAILED +\] ForeignObject\.AFifoWhereTheBlockGoesIsRefusedAtOnce'

# Windows' error 5 on a COM port (another program has it open) told as no
# cause at all.
mutant access-denied-not-held platform/win32/system_error.cpp \
  's/\n *case ERROR_ACCESS_DENIED://' \
  "win32:win32_open_failure_tests native:server_tests" '^wine32\.open_failure$' \
  'FAILED +\] Win32OpenFailure\.EachCodeGetsItsCauseAndFix'

# --baud read but the classic rate set on POSIX: the driver's read-back
# then refuses the start.
mutant baud-unapplied-posix platform/posix/serial_port.cpp \
  's/linerate::PutStandardRate\(settings, askedRate_\)/linerate::PutStandardRate(settings, kLineBaudRate)/' \
  "native:server native:robustness_tests" 'run:tests/system/robustness_tests --gtest_filter=Robustness/PacedLine.*' \
  'FAILED +\] Robustness/PacedLine\.EachRequestGetsItsOwnAnswerAtTheRateSet/At9600'

# A rate termios has no constant for never given to the driver.
mutant non-standard-rate-ignored platform/posix/serial_port.cpp \
  's/\n *if \(!standardRate && !linerate::SetArbitraryRate\(fd, askedRate_\)\) return Failed\(\);//' \
  "native:server native:robustness_tests" 'run:tests/system/robustness_tests --gtest_filter=Robustness/PacedLine.*' \
  'FAILED +\] Robustness/PacedLine\.EachRequestGetsItsOwnAnswerAtTheRateSet/At250000'

# Every rate the driver sets taken, 0 (the hang-up) too.
mutant rate-refusal-removed platform/serial_port.cpp \
  's/if \(asked == 0 \|\| set == 0\) return false;/return true;/' \
  "native:server native:robustness_tests" 'run:tests/system/robustness_tests --gtest_filter=Robustness/RefusedRate.*' \
  'FAILED +\] Robustness/RefusedRate\.EndsTheStartNamingTheRate/NoRate'

# The refused rate's line left out: only the classic step messages.
mutant refused-rate-unnamed server/port_setup.cpp \
  's/if \(asked == platform::kLineBaudRate && !offRate\) return;/return;/' \
  "native:server native:robustness_tests" 'run:tests/system/robustness_tests --gtest_filter=Robustness/RefusedRate.*' \
  'FAILED +\] Robustness/RefusedRate\.EndsTheStartNamingTheRate/NoRate'

# server.exe sets the classic rate whatever --baud says.
mutant baud-unapplied-win32 platform/win32/serial_port.cpp \
  's/settings\.BaudRate = askedRate_;/settings.BaudRate = kLineBaudRate;/' \
  "win32:server win32:client native:client_relay_tests" '^wine32\.client$' \
  'FAILED +\] ClientExeUnderWine\.StatusTellsTheWaitAndTheRateOfServerExe'

# server.exe trusts the rate it wrote instead of reading back what the
# driver set: Wine's serial layer leaves 250000 at 38400.
mutant rate-unread-win32 platform/win32/serial_port.cpp \
  's/\*baudRate = set\.BaudRate;\n  if \(!RateTaken\(askedRate_, set\.BaudRate\)\)/*baudRate = settings.BaudRate;\n  if (!RateTaken(askedRate_, settings.BaudRate))/' \
  "win32:server win32:robust_probe native:robustness_tests" '^wine32\.robustness$' \
  'FAILED +\] Wine/WineRefusedRate\.EndsTheStartNamingTheRate/NonStandard'

# At a slow rate the classic 50 ms wait kept: the longest answers cannot
# come in it.
mutant wait-not-following-rate server/command_line.cpp \
  's/\n *if \(!answerGiven\) options\.answerMs = DefaultAnswerMs\(options\.baudRate\);//' \
  native:server_tests 'run:tests/server/server_tests --gtest_filter=ServerCommandLine.*' \
  'FAILED +\] ServerCommandLine\.TheRateAndTheWaitThatFollowsIt'

# The state record's new words never written: client --status tells no
# wait, or no rate.
mutant status-wait-unwritten channel/server_state.cpp \
  's/\n *Store\(&record->answerMs, state\.answerMs\);//' \
  "native:server native:client native:server_tests" 'run:tests/server/server_tests --gtest_filter=ServerStatus*' \
  'FAILED +\] ServerStatus/ServerStatusAfter\.TellsProcessPortReleaseCountsAndLastError/ASlowLine'

mutant status-rate-unwritten channel/server_state.cpp \
  's/\n *Store\(&record->baudRate, state\.baudRate\);//' \
  "native:server native:client native:server_tests" 'run:tests/server/server_tests --gtest_filter=ServerStatus*' \
  'FAILED +\] ServerStatus/ServerStatusAfter\.TellsProcessPortReleaseCountsAndLastError/ASlowLine'

# A record of 1.4.0 (the words 0) shown as a wait of 0 ms.
mutant status-zero-wait-shown channel/status_report.cpp \
  's/if \(state\.answerMs != 0\) text/if (true) text/' \
  native:channel_tests '^channel\.native$' \
  'FAILED +\] StatusReport\.TheWaitAndTheRateShowWhereTheRecordTellsThem'

# vantrix(6) leaves the rate out of its row.
mutant vantrix-status-rate-unset matlab/status_mode.cpp \
  's/\n *numbers\[kStatusBaudRate\] = state\.baudRate;//' \
  "native:server native:vantrix_octave native:matlab_relay_tests" '^matlab\.octave\.relay$' \
  'FAILED +\] OctaveRelay\.StatusTellsTheWaitAndTheRateOfASlowLine'

# The emulator paces at 115200 whatever --baud says.
mutant pace-ignores-baud emulator/transmitter.cpp \
  's/if \(pace_\) at \+= LineTimeUs\(1, baud_\);/if (pace_) at += LineTimeUs(1);/' \
  native:emulator_tests 'run:tests/emulator/emulator_tests --gtest_filter=Emulator*' \
  'FAILED +\] EmulatorTransmitter\.PacesAnswersAtTheRateGiven'

# vantrix_exchange's bad reply given the cause of whatever request broke
# last, not only of its own.
mutant cause-of-another-request-used matlab/server_word.cpp \
  's/ state\.brokenTag == tag &&//' \
  "native:vantrix_octave native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=ServerWord.AnotherRequestsCauseIsNeverGiven' \
  'FAILED +\] ServerWord\.AnotherRequestsCauseIsNeverGiven'

# The server's wait loop never notes its look at the channel: an idle
# server reads as stopped.
mutant last-look-not-written server/server.cpp \
  's/\n *keeper\.NoteLook\(platform::MonotonicMs\(\)\);//' \
  "native:server native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=ServerWord.StatusTellsALiveServerFromAStoppedOne' \
  'FAILED +\] ServerWord\.StatusTellsALiveServerFromAStoppedOne'

# A look overdue taken for a live server and a recent one for a hung one.
mutant hung-working-swapped channel/server_state.cpp \
  's/return agoMs > state\.lookGapMs \+ kLookMarginMs;/return agoMs <= state.lookGapMs + kLookMarginMs;/' \
  "native:server native:client native:vantrix_octave native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=RealServer/ServerWordTimeouts.*' \
  'FAILED +\] RealServer/ServerWordTimeouts\.TellsWorkingFromStopped'

# An exchange keeps the idle slice as its gap: a server waiting for a slow
# controller is said to be hung.
mutant exchange-gap-not-told server/relay.cpp \
  's/\n  if \(state\.keeper\) state\.keeper->NoteLookGap\(ExchangeLookGapMs\(state\.lateMs, state\.answerMs\)\);//' \
  "native:server native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=RealServer/ServerWordTimeouts.*' \
  'FAILED +\] RealServer/ServerWordTimeouts\.TellsWorkingFromStopped/ControllerSlowerThanAnIdleGap'

# After an exchange the slice's gap comes back with the look from before
# it: a server just back from a long exchange reads as hung.
mutant no-look-after-exchange server/relay.cpp \
  's/\n *state\.keeper->NoteLook\(platform::MonotonicMs\(\)\);//' \
  "native:server native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=ServerWord.StatusRightAfterALongExchangeIsLive' \
  'FAILED +\] ServerWord\.StatusRightAfterALongExchangeIsLive'

# --quiet leaves a notice without the line that names its iteration.
mutant quiet-notice-unnumbered server/relay.cpp \
  's/if \(console\.Quiet\(\) &&\n/if (false \&\&\n/' \
  "native:server native:server_tests" \
  'run:tests/server/server_tests --gtest_filter=Relay.QuietLeavesOutTheDumpsOnly' \
  'FAILED +\] Relay\.QuietLeavesOutTheDumpsOnly'

# The state report (client --status, and vantrix_status, which prints the
# module's copy of it) names the causes by their places, not by the labels.
mutant status-prints-field-names channel/status_report.cpp \
  's/causes \+= BrokenCauseName\(static_cast<BrokenCause>\(i\)\);/causes += "cause " + Number(i);/' \
  "native:client native:vantrix_octave native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=Causes/ServerWordLabels.*' \
  'FAILED +\] Causes/ServerWordLabels\.StatusAndClientUseTheSameWords'

# vantrix(6) makes the client's text at the moment the server started, not
# at its look: vantrix_status tells a server up for hours as up for 0 s.
mutant status-text-at-the-start matlab/status_mode.cpp \
  's/DescribeStatus\(look, state, StateSecondsNow\(\), folder, lookedNowMs\)/DescribeStatus(look, state, state.startedAt, folder, lookedNowMs)/' \
  "native:client native:vantrix_octave native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=ServerWordWithoutARelay.*' \
  'FAILED +\] ServerWordWithoutARelay\.StatusPrintsTheClientsTextWhereNoRecordIsTold'

# vantrix_contract.m gives the places in the state row counted from 0, as
# the module does: vantrix_status reads every field one place early.
mutant contract-row-from-zero matlab/contract.cmake \
  's/math\(EXPR value "\$\{value\} \+ 1"\)/math(EXPR value "\${value} + 0")/' \
  "native:vantrix_m_files native:matlab_relay_tests" \
  'run:tests/matlab/matlab_relay_tests --gtest_filter=OctaveRelay.Status*' \
  'FAILED +\] OctaveRelay\.StatusGivesTheServersStateAsAStructAndPrintsIt'

# A constant of contract.h that belongs to no group is left out of
# vantrix_contract.m instead of stopping the configuration.
mutant contract-unknown-constant-kept matlab/contract.cmake \
  's/message\(FATAL_ERROR "\$\{header\}: \$\{name\} belongs to no group of the contract"\)/continue()/' \
  native:vantrix_m_files '^matlab\.contract$' \
  'FAIL no_group: written, not refused'

# client --status leaves out whether the server is live.
mutant live-line-left-out channel/status_report.cpp \
  's/if \(LivenessText\(state, nowMs, live, sizeof\(live\)\)\)/if (false \&\& LivenessText(state, nowMs, live, sizeof(live)))/' \
  "native:client native:server_tests" \
  'run:tests/server/server_tests --gtest_filter=ServerStatus/*' \
  'FAILED +\] ServerStatus/ServerStatusAfter\.TellsProcessPortReleaseCountsAndLastError'

# A write that failed after some of its bytes went out is written again on
# the port opened again: the device gets the request twice.
mutant resent-though-written server/device_link.cpp \
  's/  if \(!report_\.failure\.nothingWritten\) return false;\n//' \
  native:server_tests "run:tests/server/server_tests --gtest_filter='Swaps/DeviceLinkUnsentWrite.*'" \
  'FAILED +\] Swaps/DeviceLinkUnsentWrite\.ReopensAndWritesOnceOnlyWhenNothingWentOutAndNoAnswerIsOwed/PartlyWrittenPastTheLateBound'

# The port opened again and the request written while the answer to the
# last one may still come: that answer would be taken for this request's.
mutant resent-within-late-bound server/device_link.cpp \
  's/  if \(wroteBefore && clock_\(\) < lastWriteMs \+ lateMs_\) return false;\n//' \
  "native:robustness_tests native:server" \
  "run:tests/system/robustness_tests --gtest_filter='PortSwapped.*'" \
  'FAILED +\] PortSwapped\.WithinTheLateBoundFailsTheNextRequestAsBefore'

# A device swapped between two requests costs the next one again.
mutant resend-never server/device_link.cpp \
  's/if \(report_\.failed && ReopenForUnsentRequest\(wroteBefore, lastWrite\)\)/if (false)/' \
  "native:robustness_tests native:server" \
  "run:tests/system/robustness_tests --gtest_filter='Swaps/PortSwapped.*'" \
  'FAILED +\] Swaps/PortSwapped\.BetweenTwoRequestsCostsNoFailedRequest/(DefaultLateBound|LowestLateBound)'

# server.exe never tells a write that WriteFile refused outright: under Wine
# a swapped device costs the next request.
mutant unsent-write-untold-win32 platform/win32/serial_port.cpp \
  's/status\.nothingWritten = !status\.ok && written == 0/status.nothingWritten = false \&\& written == 0/' \
  "win32:server win32:robust_probe native:robustness_tests" \
  '^wine32\.robustness$' \
  'FAILED +\] WinePortSwapped\.BetweenTwoRequestsCostsNoFailedRequest'

# The classic usage without the line that points to --help.
mutant usage-without-help-pointer server/server.cpp \
  's/\n *baseConsole\.Err\("%s\\n", typedoptions::HelpPointer\(programName\)\.c_str\(\)\);//' \
  "native:server_tests native:server" "run:tests/server/server_tests --gtest_filter='ServerProgram.*'" \
  'FAILED +\] ServerProgram\.PrintsTheUsageTextAndEndsWithOne'

mutant client-usage-without-help-pointer client/main.cpp \
  's/\n  Err\(\(typedoptions::HelpPointer\(programName\) \+ "\\n"\)\.c_str\(\)\);//' \
  "native:client_tests native:client" '^client\.native$' \
  'FAILED +\] Client/UsageRuns\.PrintTheUsageTextAndTouchNothing/[A-Za-z]+'

# -P <port>: the port in the next word left unread ("-P needs a port").
mutant port-next-word-ignored command_line/typed_options.cpp \
  's/option->letterValueInNextWord && i \+ 1 < argc/false \&\& i + 1 < argc/' \
  native:server_tests "run:tests/server/server_tests --gtest_filter='ServerCommandLine.*'" \
  'FAILED +\] ServerCommandLine\.SelectsThePortOrAsksForTheUsageText'

# A word that is no option passed over in silence: -P COM3 COM4 opens COM3
# and nothing says that COM4 played no part.
mutant stray-word-untold command_line/typed_options.cpp \
  's/if \(ignoredWords && cursor == argument\) ignoredWords->push_back\(argument\);//' \
  "native:server_tests native:server" "run:tests/server/server_tests --gtest_filter='ServerProgram.*'" \
  'FAILED +\] ServerProgram\.(PrintsTheUsageTextAndEndsWithOne|NamesTheChosenPortThenFailsToOpenAMissingOne)'

# --list-ports lists the UART slots the 8250 driver makes with no chip.
mutant empty-uart-listed platform/posix/port_list.cpp \
  's/if \(FirstLine\(entry \+ "\/type"\) == "0"\) continue;//' \
  native:platform_tests "run:tests/platform/platform_tests --gtest_filter='FakeMachine.*'" \
  'FAILED +\] FakeMachine\.ListsEachPortWithWhatTheSystemTellsOfIt'

# On newer kernels every UART's driver named "port", the serial core's own.
mutant serial-core-driver-named platform/posix/port_list.cpp \
  's/up < 3 && LinkTargetName/up < 0 \&\& LinkTargetName/' \
  native:platform_tests "run:tests/platform/platform_tests --gtest_filter='FakeMachine.*'" \
  'FAILED +\] FakeMachine\.ListsEachPortWithWhatTheSystemTellsOfIt'

# The server never tells a write that failed before a byte went out: a
# swapped device costs the next request again.
mutant unsent-write-untold-posix platform/posix/serial_port.cpp \
  's/status\.nothingWritten = done == 0;/status.nothingWritten = false;/' \
  "native:robustness_tests native:server" \
  "run:tests/system/robustness_tests --gtest_filter='Swaps/PortSwapped.*'" \
  'FAILED +\] Swaps/PortSwapped\.BetweenTwoRequestsCostsNoFailedRequest/(DefaultLateBound|LowestLateBound)'

# server.exe lists the registered ports in the registry's order: COM10
# before COM2.
mutant registered-ports-unsorted-win32 platform/win32/port_list.cpp \
  's/  std::sort\(ports\.begin\(\), ports\.end\(\),\n[^\n]*\n//' \
  "win32:server native:server_tests" '^wine32\.server$' \
  'FAILED +\] WineRegisteredPorts\.AreListedWithTheirDeviceNamesInTheOrderOfTheirNumbers'
