// The server's state record: what a running server tells about itself
// (process, port, release, start, exchanges relayed, broken answers by
// cause, the last error), for `client --status` and `vantrix_status`.
//
// It lies in the session object (channel/shared_layout.h), and the server
// alone writes it. Readers take neither
// the channel's lock nor a semaphore, so a look never holds up an exchange:
// the record carries a version word that is odd while the server writes, and
// a reader keeps a copy only when the word was even and the same before and
// after it copied (a torn copy is taken again).
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/object_names.h"
#include "channel/post_tags.h"
#include "channel/shared_layout.h"
#include "platform/object_handle.h"
#include "platform/object_names.h"

// Why an answer was not relayed as it came (the server's causes).
enum class BrokenCause {
  Silent,        // no answer within the read limit
  BrokeOff,      // the answer ended short
  Oversize,      // a count above 124
  BadChecksum,   // whole, but its checksum byte is wrong (relayed all the same)
  PortFailed,    // the port failed in the exchange
  PortGone,      // the port had failed and could not be opened again
  NotForDevice,  // a command other than 17 and 18: nothing sent
  OutOfStep,     // bytes after a whole answer, or an earlier request's answer
};
constexpr int kBrokenCauseCount = 8;

// The cause's words in `client --status`: "no answer", "broke off"...
const char* BrokenCauseName(BrokenCause cause);

constexpr int kStateTextSize = 256;
constexpr int kStateReleaseSize = 32;

// The state as a process holds it. Texts are NUL-terminated (cut to fit).
struct ServerState {
  std::uint32_t processId = 0;
  std::uint32_t lateMs = 0;
  std::int64_t startedAt = 0;  // seconds since 1970-01-01 UTC
  std::uint64_t exchanges = 0;
  std::uint64_t broken[kBrokenCauseCount] = {};
  bool portOpen = false;
  std::int64_t lastErrorAt = 0;  // as startedAt; 0: no error yet
  // When a request last went to the line: the low 32 bits of the machine's
  // monotonic milliseconds (platform::MonotonicMs), never 0; 0 when none is
  // known (and in an earlier release's record). Until a server writes its
  // first request, the one an earlier server wrote last, which may still be
  // answered.
  std::uint32_t lastWriteMs = 0;
  // The late bound that request's answer is waited for; this release's
  // server always sets it (its own bound until it writes), so 0 tells an
  // earlier release's record, which tells no moment.
  std::uint32_t lastWriteLateMs = 0;
  // The answer wait (--answer-ms) and the rate the line runs at, in baud;
  // 0 in a record of a release before them, which tells neither.
  std::uint32_t answerMs = 0;
  std::uint32_t baudRate = 0;
  // When the server last looked at the channel for a request (as
  // lastWriteMs; 0: not known, an earlier release's record), and the
  // longest it may go from then until it looks again: its wait's slice
  // while it waits for requests, an exchange's bound while it relays one.
  // A look older than that (and kLookMarginMs) tells a stopped or hung
  // server.
  std::uint32_t lastLookedMs = 0;
  std::uint32_t lookGapMs = 0;
  // The last request whose answer was broken (BrokenCauseOf): its post's
  // tag (kNoTag for a classic post), the server's iteration, and its cause;
  // lastError then holds that cause's text. brokenCause is -1 until one is.
  std::uint64_t brokenTag = 0;
  std::uint32_t brokenIteration = 0;
  std::int32_t brokenCause = -1;
  char port[kStateTextSize] = {};
  char release[kStateReleaseSize] = {};
  char lastError[kStateTextSize] = {};

  std::uint64_t BrokenTotal() const;
};

// Copies `text` into a state text of `size` bytes, cut to fit.
void SetStateText(char* field, std::size_t size, const char* text);

// The server's side: a mapping of its own of the session object, which
// StartServer made.
class ServerStateWriter {
 public:
  ServerStateWriter() = default;
  ServerStateWriter(const ServerStateWriter&) = delete;
  ServerStateWriter& operator=(const ServerStateWriter&) = delete;
  ~ServerStateWriter() { Close(); }

  // The session object of the channel the server started in `place`.
  bool Open(const ChannelKey& key, platform::ObjectPlace place);
  // The whole record, in one versioned write.
  void Publish(const ServerState& state);
  // The last write's moment alone, one word, at once (a reader copies it
  // whole, before or after).
  void PublishLastWrite(std::uint32_t lastWriteMs, std::uint32_t lastWriteLateMs);
  // The server looked at the channel: one word, relaxed, as often as it
  // wakes.
  void PublishLastLook(std::uint32_t lastLookedMs);
  // The longest gap from the last look until the next, at once.
  void PublishLookGap(std::uint32_t lookGapMs);
  // What the record in the object holds before this server's first
  // Publish: an earlier server's, which ended without removing it. False
  // when it holds none.
  bool ReadLeftRecord(ServerState& state) const;
  // The record is left as it is: a reader tells a server that ended by its
  // claim, not by the record.
  void Close();

 private:
  platform::ObjectHandle mapping_ = nullptr;
  void* view_ = nullptr;
};

enum class StateLook {
  Running,     // a server runs: `state` holds its record
  NoServer,    // no live server holds the channel
  NoRecord,    // a server runs that has not written its record yet
  Unreadable,  // a server runs, and its record could not be read whole
  Earlier,     // a server of an earlier release runs: `state.release` names
               // it where that can be told ("1.1.0"), else it is empty
};

// A look from any process: opens nothing that a channel needs, takes no
// lock, posts nothing. Where a server runs, *place (when given) is where
// its channel is named. A server of 1.1.0 is told by its names (without
// the user id), one of 1.2.0 by its record, which has no last write's
// bound.
StateLook ReadServerState(const ChannelKey& key, ServerState& state,
                          platform::ObjectPlace* place = nullptr);

// Whether the state record in a started channel's session object tells an
// earlier release (1.2.0's has no last write's bound; no session object at
// all, one before 1.2.0): a look at memory, no call into the system.
bool ServerOfEarlierRelease(const SessionObject* session);

// The record of a server of an earlier release (a state copied whole).
bool IsEarlierReleaseRecord(const ServerState& state);

// What is allowed beyond lookGapMs before a server counts as stopped or
// hung: a loaded machine's pauses.
constexpr std::uint32_t kLookMarginMs = 1000;

// How long ago the server last looked, by the monotonic milliseconds
// `nowMs` (platform::MonotonicMs); false where the record tells no look.
bool LookedAgoMs(const ServerState& state, std::int64_t nowMs, std::uint32_t* agoMs);
// A look older than the server's gap and the margin: it is stopped or hung.
bool LookOverdue(const ServerState& state, std::uint32_t agoMs);

// The liveness line of `client --status` and vantrix_status, after its
// label: "yes, last looked 12 ms ago", or, for a look overdue, "no, last
// looked 5300 ms ago: the server is stopped or hung; restart it". False
// (and "") where the record tells no look.
bool LivenessText(const ServerState& state, std::int64_t nowMs, char* text, std::size_t size);

// The record's clock: seconds since 1970 by the wall clock, so that the
// server's times and a reader's "now" in another process agree.
std::int64_t StateSecondsNow();
