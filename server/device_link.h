// The device link: request frames out to the LCD controller and its answers
// in, as reply packages, and the port's life after set-up: a line that
// fails is let go and opened again before each later request (or at once,
// for a write that sent nothing while no earlier answer is owed). Prints
// nothing; what the console should say comes back in an ExchangeReport.
//
// An answer that arrives whole, with nothing after it and in the
// controller's own time, is relayed as it came. One that ends short,
// announces more than fits, is followed by more bytes, or comes clearly
// sooner than the controller answers with bytes still coming after it (the
// line one answer behind), gives the empty package, after a quarantine in
// which everything the line brings is dropped: until the late bound (1 s
// unless set) has passed since the request was written and the line has
// then been quiet for 100 ms (or for one read limit, where --answer-ms
// makes that longer). A line that may still bring an earlier
// answer (a server that ended while it waited for one, a port opened again
// after it failed) gets the same wait before the next request is written.
// So a device late by anything up to the bound never hands its answer to
// another request. A device later than the bound, or line noise just
// before a short answer (which has no checksum), can still pass for an
// answer once; the line is in step again by the next exchange.
#pragma once

#include <cstdint>

#include "channel/package.h"
#include "platform/serial_port.h"
#include "server/answer_times.h"
#include "server/late_bound.h"

constexpr int kLinkBufferSize = 132;

// The quarantine after an answer that broke off: the late bound
// (late_bound.h), the quiet after it, and how much longer a line that never
// goes quiet is waited out.
constexpr std::int64_t kQuarantineQuietMs = 100;
constexpr std::int64_t kQuarantineOverrunMs = 1000;

// Why an exchange gave the empty package (or, for BadChecksum, what is
// wrong with an answer relayed whole).
enum class AnswerFault {
  None,
  NotForDevice,  // a command other than 17 and 18: nothing sent
  Silent,        // not a byte within the read limit
  BrokeOff,      // `receivedBytes` came, then nothing within the read limit
  Oversize,      // the count `announcedCount` is above 124
  PortFailed,    // the port failed in this exchange (`failure`)
  PortGone,      // the port had failed and could not be opened again
  BadChecksum,   // a whole long answer whose checksum byte is wrong
  OutOfStep,     // bytes followed a whole answer (`followingBytes` at once), or
                 // it came sooner than the controller answers (`soonerUs`
                 // after the request, against `usualUs`) and more came
};

// What one exchange did besides building the reply.
struct ExchangeReport {
  // The port had failed and was opened again before this request.
  bool reopened = false;
  // The request's first write failed before a byte went out, and the port
  // was opened again and the request written on it (`reopened` too):
  // `unsentFailure` is the write's failure, which cost nothing.
  bool resent = false;
  platform::SerialStatus unsentFailure;
  // The port had failed, and its name now leads to another user's link or
  // device: not opened (said once, until it is opened again).
  bool foreignRefused = false;
  // The port failed in this exchange (not a time-out): the failing call
  // and its code. Reported once; until the port opens again requests get
  // the empty package at once, with nothing of this set.
  bool failed = false;
  bool failedWriting = false;
  platform::SerialStatus failure;
  // Bytes dropped in the quarantine, and when the first of them came, in
  // ms after the request was written.
  int droppedBytes = 0;
  std::int64_t firstDroppedMs = 0;
  AnswerFault fault = AnswerFault::None;
  int receivedBytes = 0;   // BrokeOff: bytes of the answer that came
  int expectedBytes = 0;   // BrokeOff: the bytes it has (0: unknown yet)
  int announcedCount = 0;  // Oversize
  int checksumByte = 0;    // BadChecksum: the byte sent, and the sum of
  int checksumSum = 0;     // the second head byte, the count and the data
  int followingBytes = 0;  // OutOfStep: bytes queued right after the answer
  std::int64_t soonerUs = -1;  // OutOfStep: how soon the answer came, and how
  std::int64_t usualUs = 0;    // soon the controller's own answers come
  // Before the request was written, the line was waited quiet for an
  // earlier answer (after a server's start or the port's reopening): how
  // long, and the bytes it brought meanwhile.
  std::int64_t settledMs = 0;
  int settleDroppedBytes = 0;
};

class DeviceLink {
 public:
  using Clock = std::int64_t (*)();
  // `clock` gives monotonic milliseconds (a test may run its own time).
  explicit DeviceLink(platform::SerialIo& port, Clock clock = nullptr);
  // The rate the port ran at when the link was made, which the answer's
  // timing goes by.
  std::uint32_t BaudRate() const { return baudRate_; }
  // The late bound of the quarantine, in ms after the request's write.
  void SetLateMs(std::int64_t lateMs) { lateMs_ = lateMs; }
  std::int64_t LateMs() const { return lateMs_; }
  // Called with the link's clock right before each frame goes out, so that
  // a server started after this one knows when the line last carried one.
  using WriteNote = void (*)(void* context, std::int64_t atMs);
  void SetWriteNote(WriteNote note, void* context) {
    writeNote_ = note;
    writeNoteContext_ = context;
  }
  // The line may still bring the answer to a request written at `writtenAtMs`
  // (by a server before this one): the next request is written only once
  // `lateMs` have passed since then and the line has been quiet for 100 ms
  // (whatever it brings meanwhile is dropped). Free once that has passed.
  void AwaitQuietLineAfter(std::int64_t writtenAtMs, std::int64_t lateMs);
  // Whether a request is held back so (the console tells why it waits).
  bool AwaitsQuietLine() const { return settlePending_; }

  // Readies the line for the next request for 17 or 18: the port opened
  // again if it had failed (and then waited quiet as above, from the last
  // request written), an earlier answer waited out. Exchange does it itself
  // when it was not done; its findings go into Exchange's report.
  void PrepareLine();

  // One request for 17 or 18: the line readied (PrepareLine), the frame
  // sent, the answer read into `reply`. True when the
  // whole answer arrived. Any other command, a request while the port
  // cannot be opened, and one whose transfer fails, are not exchanged: the
  // reply is the empty package (command 0, length 0, last element 0). A
  // write that failed before a byte went out, once the late bound has
  // passed since the last request was written, is made once more on the
  // port opened again (ExchangeReport::resent).
  bool Exchange(const DataPackage& request, DataPackage& reply, ExchangeReport& report);

  // The steps of an exchange, on a line that works.
  //
  // Drops what the line has queued (what an earlier answer sent late or in
  // excess), then sends elements 0 to L + 2 as their low bytes (L = element
  // 1). Refuses, dropping and sending nothing, a package whose length is
  // above 128.
  bool WritePackage(const DataPackage& package);
  // Reads up to `count` bytes (at most 3) to the start of the receive
  // buffer; gives how many arrived (0 also when the read itself failed).
  int ReadBytes(int count);
  // Reads the bytes that have arrived, up to `count` (at most the buffer's
  // size), waiting the port's read limit at most for the first (50 ms, or
  // the server's --answer-ms); gives how many came.
  int ReadArrivedBytes(int count);
  // Reads the answer to `command` and builds the reply; true when the whole
  // answer arrived. Any other command reads nothing. The answer ends where
  // the read limit passes without the byte it waits for (the short answer, the head
  // of a long one: a read that brings fewer bytes than it asked for; the
  // tail, read as it arrives: a read that brings none), and so does a long
  // answer whose count is above 124; then the quarantine runs (not on a
  // line that failed) and, as for any other command, the reply is the
  // empty package and the result false.
  bool ReadReply(std::uint16_t command, DataPackage& reply);
  // What the last WritePackage and ReadReply left to report.
  const ExchangeReport& Report() const { return report_; }

 private:
  bool AbandonAnswer(DataPackage& reply, AnswerFault fault, int receivedBytes = 0,
                     int expectedBytes = 0);
  // After a whole answer: bytes that followed it, or an answer sooner than
  // the controller's with more coming, abandon it; false then.
  bool InStep(DataPackage& reply);
  // Drops what the line brings until `lateMs` after `fromMs` and a quiet
  // line after that; the bytes dropped, and when the first came, go to
  // `dropped` and `firstMs` (ms after `fromMs`). False when the line failed.
  bool DrainUntilQuiet(std::int64_t fromMs, std::int64_t lateMs, int& dropped,
                       std::int64_t& firstMs);
  void Quarantine();
  // After the request's write failed with nothing sent: true when the port
  // was opened again for it to be written once more (see the .cpp).
  bool ReopenForUnsentRequest(bool wroteBefore, std::int64_t lastWriteMs);
  std::int64_t NowUs() const;
  void NoteFailure(const platform::SerialStatus& status, bool writing);
  // What a read into the receive buffer brought (`received_`), its
  // failure noted.
  int Received(const platform::SerialStatus& status);

  platform::SerialIo& port_;
  std::uint32_t baudRate_;
  Clock clock_;
  bool usFromClock_;
  std::int64_t lateMs_ = kDefaultLateMs;
  bool portFailed_ = false;  // let go, to be opened again before a request
  bool foreignSaid_ = false;  // the refusal of another user's port, said once
  std::int64_t writtenAt_ = 0;
  bool wroteOnce_ = false;
  // The wait before the next write for an earlier answer, while pending.
  bool settlePending_ = false;
  std::int64_t settleFrom_ = 0;
  std::int64_t settleLateMs_ = 0;
  // What PrepareLine found, for the next Exchange's report.
  bool prepared_ = false;
  ExchangeReport preparedReport_;
  WriteNote writeNote_ = nullptr;
  void* writeNoteContext_ = nullptr;
  // For the answer's timing: when the frame was written and how long it
  // and the bytes of the first read take on the line.
  std::int64_t writtenAtUs_ = 0;
  std::int64_t frameBytes_ = 0;
  std::int64_t firstReadEndUs_ = -1;
  std::int64_t firstReadBytes_ = 0;
  AnswerTimes times_;
  ExchangeReport report_;
  std::uint8_t receive_[kLinkBufferSize] = {};
  std::size_t received_ = 0;
};
