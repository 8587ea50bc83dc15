// Writing and reading the server's state record. The server alone writes;
// a reader never takes the channel's lock and never keeps a torn copy.
#include "channel/server_state.h"

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "channel/object_places.h"
#include "channel/server_look.h"
#include "platform/object_handle.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"
#include "platform/sleep.h"

namespace {

// The record in the session object: 32-bit words only, so that 32-bit and
// 64-bit processes (server.exe and vantrix.mexw64) see one layout, and
// every word is read and written whole.
struct StateRecord {
  std::uint32_t version;  // odd while the server writes
  std::uint32_t format;   // kStateFormat once written
  std::uint32_t processId;
  std::uint32_t lateMs;
  std::uint32_t startedAt[2];  // low word first
  std::uint32_t exchanges[2];
  // Eight rows whatever kBrokenCauseCount is: rows past that count are neither written nor read,
  // and the words after them keep their offsets.
  std::uint32_t broken[8][2];
  std::uint32_t portOpen;
  std::uint32_t lastErrorAt[2];
  std::uint32_t lastWriteMs;
  std::uint32_t port[kStateTextSize / 4];
  std::uint32_t release[kStateReleaseSize / 4];
  std::uint32_t lastError[kStateTextSize / 4];
  std::uint32_t lastWriteLateMs;  // after the texts: an earlier reader ends before it
  std::uint32_t answerMs;         // and before these
  std::uint32_t baudRate;
  std::uint32_t lastLookedMs;
  std::uint32_t lookGapMs;
  std::uint32_t brokenTag[2];
  std::uint32_t brokenIteration;
  std::uint32_t brokenCause;  // the cause + 1; 0: none yet
};
static_assert(kBrokenCauseCount <= 8, "every cause has its count");
static_assert(sizeof(StateRecord) <= sizeof(SessionObject::stateRecord),
              "the state record fits its room in the session object");
static_assert(sizeof(StateRecord) % 4 == 0 && alignof(StateRecord) == 4, "words only");

// "VXS1": a record of this layout.
constexpr std::uint32_t kStateFormat = 0x31535856u;

// How often a reader takes a copy again that the server tore, a
// millisecond apart: the server writes for microseconds after an exchange.
constexpr int kReadAttempts = 200;

StateRecord* RecordIn(void* view) {
  return reinterpret_cast<StateRecord*>(static_cast<SessionObject*>(view)->stateRecord);
}

// Relaxed order keeps a single word whole and nothing more; the order between words comes from the
// version and the fences in Publish and CopyRecord.
std::uint32_t Load(const std::uint32_t* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
void Store(std::uint32_t* word, std::uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

// Two separate stores: a reader can meet one new half and one old, which only the version check in
// CopyRecord detects.
void Store64(std::uint32_t (&words)[2], std::uint64_t value) {
  Store(&words[0], static_cast<std::uint32_t>(value));
  Store(&words[1], static_cast<std::uint32_t>(value >> 32));
}
std::uint64_t Load64(const std::uint32_t (&words)[2]) {
  return Load(&words[0]) | (static_cast<std::uint64_t>(Load(&words[1])) << 32);
}

// Texts go four bytes to a word, the first byte lowest.
template <std::size_t Words>
void StoreText(std::uint32_t (&words)[Words], const char* text) {
  bool ended = false;
  for (std::size_t w = 0; w < Words; ++w) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      const std::size_t at = w * 4 + b;
      // Ends at the NUL or at the field's last byte, so a terminator is always stored, and the
      // text is not read past its own end. With two words, "abcde" gives 0x64636261 and
      // 0x00000065, and a longer text keeps 7 characters.
      if (!ended && (text[at] == '\0' || at + 1 == Words * 4)) ended = true;
      if (!ended) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])) << (8 * b);
    }
    Store(&words[w], word);
  }
}

template <std::size_t Words>
void LoadText(const std::uint32_t (&words)[Words], char* text) {
  for (std::size_t w = 0; w < Words; ++w) {
    const std::uint32_t word = Load(&words[w]);
    for (int b = 0; b < 4; ++b) text[w * 4 + b] = static_cast<char>((word >> (8 * b)) & 0xFFu);
  }
  // A copy taken during a write may mix two texts, so the end is set here whatever the words held.
  text[Words * 4 - 1] = '\0';
}

// Both outputs must be null on entry: a failure to form the name or open the object leaves the
// view untouched. After success the caller owns both and gives them back through UnmapSession.
bool MapSession(const ChannelKey& key, platform::ObjectPlace place, platform::ObjectHandle* mapping,
                void** view) {
  places::Names names;
  if (!places::NamesIn(key, place, &names)) return false;
  if (platform::OpenSharedMemory(names.of[kSessionLetter - kMappingLetter], mapping) !=
      platform::ObjectResult::Ok) {
    *mapping = nullptr;
    return false;
  }
  if (platform::MapSharedMemory(*mapping, kSessionObjectSize, view) != platform::ObjectResult::Ok) {
    // The object is already open here, so a failed mapping must close it or the handle leaks.
    platform::CloseSharedMemory(*mapping);
    *mapping = nullptr;
    *view = nullptr;
    return false;
  }
  return true;
}

// Takes null for either part, so it also serves a writer that was never opened or is closed
// already.
void UnmapSession(platform::ObjectHandle mapping, void* view) {
  if (view) platform::UnmapSharedMemory(view, kSessionObjectSize);
  if (mapping) platform::CloseSharedMemory(mapping);
}

// Torn is worth another try, while Empty says that no record was written yet.
enum class Copy { Whole, Torn, Empty };

// Takes the fields between two reads of the version and keeps them only if it was even and did not
// change. A torn copy may already have overwritten part of the state, so the caller must go by the
// result and not by the fields.
Copy CopyRecord(const StateRecord* record, ServerState& state) {
  // Acquire pairs with the release store that ends Publish: a reader that sees its even version
  // sees the fields written before it.
  const std::uint32_t before = __atomic_load_n(&record->version, __ATOMIC_ACQUIRE);
  if (before & 1u) return Copy::Torn;
  // Version 0 without the format word is a record never written; any other even version without it
  // counts as torn.
  if (Load(&record->format) != kStateFormat) return before == 0 ? Copy::Empty : Copy::Torn;
  state.processId = Load(&record->processId);
  state.lateMs = Load(&record->lateMs);
  state.startedAt = static_cast<std::int64_t>(Load64(record->startedAt));
  state.exchanges = Load64(record->exchanges);
  for (int i = 0; i < kBrokenCauseCount; ++i) state.broken[i] = Load64(record->broken[i]);
  state.portOpen = Load(&record->portOpen) != 0;
  state.lastErrorAt = static_cast<std::int64_t>(Load64(record->lastErrorAt));
  state.lastWriteMs = Load(&record->lastWriteMs);
  state.lastWriteLateMs = Load(&record->lastWriteLateMs);
  state.answerMs = Load(&record->answerMs);
  state.baudRate = Load(&record->baudRate);
  state.lastLookedMs = Load(&record->lastLookedMs);
  state.lookGapMs = Load(&record->lookGapMs);
  state.brokenTag = Load64(record->brokenTag);
  state.brokenIteration = Load(&record->brokenIteration);
  // Undoes the shift made in Publish: a stored 0 becomes -1, no cause yet, and a stored 1 becomes
  // cause 0.
  state.brokenCause = static_cast<std::int32_t>(Load(&record->brokenCause)) - 1;
  LoadText(record->port, state.port);
  LoadText(record->release, state.release);
  LoadText(record->lastError, state.lastError);
  // Keeps the field reads before the second read of the version; without it that read could come
  // early and miss a write that began during the copy.
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return Load(&record->version) == before ? Copy::Whole : Copy::Torn;
}

}  // namespace

const char* BrokenCauseName(BrokenCause cause) {
  switch (cause) {
    case BrokenCause::Silent:
      return "no answer";
    case BrokenCause::BrokeOff:
      return "broke off";
    case BrokenCause::Oversize:
      return "count above 124";
    case BrokenCause::BadChecksum:
      return "bad checksum";
    case BrokenCause::PortFailed:
      return "port failed";
    case BrokenCause::PortGone:
      return "port gone";
    case BrokenCause::NotForDevice:
      return "not for the controller";
    case BrokenCause::OutOfStep:
      return "out of step";
  }
  // A value that matches no case gives an empty text, not null, so the result can be printed as it
  // is.
  return "";
}

std::uint64_t ServerState::BrokenTotal() const {
  std::uint64_t total = 0;
  for (std::uint64_t count : broken) total += count;
  return total;
}

// Cuts the text to size - 1 characters and ends it; a null text gives an empty field. The size
// must be at least 1, since the terminator is written in every case.
void SetStateText(char* field, std::size_t size, const char* text) {
  std::size_t at = 0;
  for (; text && text[at] != '\0' && at + 1 < size; ++at) field[at] = text[at];
  field[at] = '\0';
}

// Closes what was open first, so it can be called again for another channel or place. After false
// the writer holds nothing, and its publishing calls do nothing.
bool ServerStateWriter::Open(const ChannelKey& key, platform::ObjectPlace place) {
  Close();
  return MapSession(key, place, &mapping_, &view_);
}

// Marks the record as being written, stores every field, then marks it complete. The version has
// no protection against a second writer, so only one may publish to a record.
void ServerStateWriter::Publish(const ServerState& state) {
  if (!view_) return;
  StateRecord* record = RecordIn(view_);
  const std::uint32_t version = Load(&record->version);
  // Odd first (from whatever a server that died left), then the fields.
  const std::uint32_t writing = (version | 1u) + ((version & 1u) ? 2u : 0u);
  // From an even 4 this stores 5 and the write ends at 6; from an odd 5 left behind it stores 7
  // and ends at 8. Either way the version is odd during the write and even after it.
  Store(&record->version, writing);
  // Keeps the odd version ahead of the fields: a reader that picked up a new field then finds the
  // version changed at its second look.
  __atomic_thread_fence(__ATOMIC_RELEASE);
  Store(&record->format, kStateFormat);
  Store(&record->processId, state.processId);
  Store(&record->lateMs, state.lateMs);
  Store64(record->startedAt, static_cast<std::uint64_t>(state.startedAt));
  Store64(record->exchanges, state.exchanges);
  for (int i = 0; i < kBrokenCauseCount; ++i) Store64(record->broken[i], state.broken[i]);
  Store(&record->portOpen, state.portOpen ? 1u : 0u);
  Store64(record->lastErrorAt, static_cast<std::uint64_t>(state.lastErrorAt));
  Store(&record->lastWriteMs, state.lastWriteMs);
  Store(&record->lastWriteLateMs, state.lastWriteLateMs);
  Store(&record->answerMs, state.answerMs);
  Store(&record->baudRate, state.baudRate);
  Store(&record->lastLookedMs, state.lastLookedMs);
  Store(&record->lookGapMs, state.lookGapMs);
  Store64(record->brokenTag, state.brokenTag);
  Store(&record->brokenIteration, state.brokenIteration);
  // Shifted by one so that -1, no cause, is stored as 0, the value of a word never written.
  Store(&record->brokenCause, static_cast<std::uint32_t>(state.brokenCause + 1));
  StoreText(record->port, state.port);
  StoreText(record->release, state.release);
  StoreText(record->lastError, state.lastError);
  // Release makes every field visible before the even version that declares them complete.
  __atomic_store_n(&record->version, writing + 1u, __ATOMIC_RELEASE);
}

// The bound first: a reader that sees the new moment sees its bound.
void ServerStateWriter::PublishLastWrite(std::uint32_t lastWriteMs,
                                         std::uint32_t lastWriteLateMs) {
  if (!view_) return;
  StateRecord* record = RecordIn(view_);
  // The version stays as it is, so a copy under way is not torn by this; such a copy can hold
  // these two words newer than the rest.
  __atomic_store_n(&record->lastWriteLateMs, lastWriteLateMs, __ATOMIC_RELEASE);
  __atomic_store_n(&record->lastWriteMs, lastWriteMs, __ATOMIC_RELEASE);
}

void ServerStateWriter::PublishLastLook(std::uint32_t lastLookedMs) {
  // One word, whole by itself, needs no version change, so this costs a single store between full
  // publishes.
  if (view_) Store(&RecordIn(view_)->lastLookedMs, lastLookedMs);
}

void ServerStateWriter::PublishLookGap(std::uint32_t lookGapMs) {
  if (view_) Store(&RecordIn(view_)->lookGapMs, lookGapMs);
}

// A server killed while it wrote leaves an odd version: the words are
// taken as they are (the last write's is written whole, apart).
bool ServerStateWriter::ReadLeftRecord(ServerState& state) const {
  if (!view_) return false;
  const StateRecord* record = RecordIn(view_);
  if (Load(&record->format) != kStateFormat) return false;
  // Two tries without a pause. While the version is odd CopyRecord returns before it fills
  // anything, so after the fallback below all but its four fields keep the caller's values.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (CopyRecord(record, state) == Copy::Whole) return true;
  }
  state.lateMs = Load(&record->lateMs);
  state.exchanges = Load64(record->exchanges);
  state.lastWriteMs = Load(&record->lastWriteMs);
  state.lastWriteLateMs = Load(&record->lastWriteLateMs);
  return true;
}

void ServerStateWriter::Close() {
  UnmapSession(mapping_, view_);
  mapping_ = nullptr;
  view_ = nullptr;
}

// The record of an earlier release ends before this word, which then stays 0. A server of this
// release must therefore publish a nonzero bound, or its record reads as an earlier one's.
bool IsEarlierReleaseRecord(const ServerState& state) { return state.lastWriteLateMs == 0; }

// No session object counts as an earlier release, but an object whose record lacks the format word
// does not: its server may simply not have published yet.
bool ServerOfEarlierRelease(const SessionObject* session) {
  if (!session) return true;
  const StateRecord* record = reinterpret_cast<const StateRecord*>(session->stateRecord);
  return Load(&record->format) == kStateFormat && Load(&record->lastWriteLateMs) == 0;
}

// Finds a live server first, then maps its session object and copies the record until a copy is
// whole. The state is complete only for Running or Earlier with a record; after Unreadable it may
// be partly filled.
StateLook ReadServerState(const ChannelKey& key, ServerState& state, platform::ObjectPlace* place) {
  platform::ObjectPlace where = platform::ObjectPlace::Shared;
  if (!FindServer(key, &where)) return StateLook::NoServer;
  // Set as soon as a server is found, so the caller learns the place even when no record can be
  // read. The pointer may be null.
  if (place) *place = where;
  // Names without the user id: a server of 1.1.0, which kept no record.
  if (where == platform::ObjectPlace::SharedUnmarked) {
    SetStateText(state.release, sizeof(state.release), "1.1.0");
    return StateLook::Earlier;
  }
  platform::ObjectHandle mapping = nullptr;
  void* view = nullptr;
  if (!MapSession(key, where, &mapping, &view)) return StateLook::NoRecord;
  StateLook look = StateLook::Unreadable;
  // A record torn at every try ends as Unreadable after 200 pauses of a millisecond; this bounds
  // the wait on a server that died while writing.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const Copy copy = CopyRecord(RecordIn(view), state);
    if (copy == Copy::Whole) {
      look = IsEarlierReleaseRecord(state) ? StateLook::Earlier : StateLook::Running;
      // A release is named only as one: "1.2.0".
      if (look == StateLook::Earlier && !(state.release[0] >= '0' && state.release[0] <= '9')) {
        state.release[0] = '\0';
      }
      break;
    }
    // Not tried again: a record never written is an answer in itself, not a write in progress.
    if (copy == Copy::Empty) {
      look = StateLook::NoRecord;
      break;
    }
    platform::SleepMs(1);
  }
  UnmapSession(mapping, view);
  return look;
}

// The subtraction stays right when the 32-bit clock wraps: a look at 0xFFFFFFFB read at 5 is 10 ms
// ago. A look at 1000 read at 998 gives 0xFFFFFFFE, above half the range, and so becomes 0. A
// stored 0 means no look was recorded, and agoMs is then left alone.
bool LookedAgoMs(const ServerState& state, std::int64_t nowMs, std::uint32_t* agoMs) {
  if (state.lastLookedMs == 0) return false;
  // The low 32 bits of both clocks: how long ago, modulo 2^32.
  const std::uint32_t ago = static_cast<std::uint32_t>(nowMs) - state.lastLookedMs;
  // A look written after the reader took its clock reads as just now.
  *agoMs = ago > 0x80000000u ? 0u : ago;
  return true;
}

// Measured against the gap the server itself published: with a gap of 500, a look is overdue from
// 501 + kLookMarginMs on.
bool LookOverdue(const ServerState& state, std::uint32_t agoMs) {
  return agoMs > state.lookGapMs + kLookMarginMs;
}

// False means there is nothing to say: the text is then empty, or untouched when the size is 0. A
// text too long for the field is cut and still ended by snprintf.
bool LivenessText(const ServerState& state, std::int64_t nowMs, char* text, std::size_t size) {
  if (size > 0) text[0] = '\0';
  std::uint32_t agoMs = 0;
  if (size == 0 || !LookedAgoMs(state, nowMs, &agoMs)) return false;
  if (LookOverdue(state, agoMs)) {
    std::snprintf(text, size,
                  "no, last looked %u ms ago: the server is stopped or hung; restart it",
                  static_cast<unsigned>(agoMs));
  } else {
    std::snprintf(text, size, "yes, last looked %u ms ago", static_cast<unsigned>(agoMs));
  }
  return true;
}

// Whole seconds of the system clock, which can be set back, so a later call may return a smaller
// number.
std::int64_t StateSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
