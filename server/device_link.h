// The device link: request frames out to the LCD controller and its answers
// in, as reply packages, and the port's life after set-up: a line that
// fails is let go and opened again before each later request. Prints
// nothing; what the console should say comes back in an ExchangeReport.
//
// An answer that arrives whole is relayed as it came. One that ends short
// or announces more than fits gives the empty package, after a quarantine
// in which everything the line brings is dropped: until the late bound
// (1 s unless set) has passed since the request was written and the line
// has then been quiet for 100 ms. So a device late by anything up to the
// bound never hands its answer to another request (the next request's
// write starts with a discard of what the line queued before it). A device
// later than the bound, or line noise just before a short answer (which
// has no checksum), cannot be told from an answer.
#pragma once

#include <cstdint>

#include "channel/package.h"
#include "platform/serial_port.h"

constexpr int kLinkBufferSize = 132;

// The quarantine after an answer that broke off: the late bound, the
// quiet after it, and how much longer a line that never goes quiet is
// waited out.
constexpr std::int64_t kQuarantineMs = 1000;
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
};

// What one exchange did besides building the reply.
struct ExchangeReport {
  // The port had failed and was opened again before this request.
  bool reopened = false;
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
};

class DeviceLink {
 public:
  using Clock = std::int64_t (*)();
  // `clock` gives monotonic milliseconds (a test may run its own time).
  explicit DeviceLink(platform::SerialIo& port, Clock clock = nullptr);
  // The late bound of the quarantine, in ms after the request's write.
  void SetLateMs(std::int64_t lateMs) { lateMs_ = lateMs; }

  // One request for 17 or 18: the port opened again first if it had
  // failed, the frame sent, the answer read into `reply`. True when the
  // whole answer arrived. Any other command, a request while the port
  // cannot be opened, and one whose transfer fails, are not exchanged: the
  // reply is the empty package (command 0, length 0, last element 0).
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
  // size), waiting 50 ms at most for the first; gives how many came.
  int ReadArrivedBytes(int count);
  // Reads the answer to `command` and builds the reply; true when the whole
  // answer arrived. Any other command reads nothing. The answer ends where
  // 50 ms pass without the byte it waits for (the short answer, the head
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
  void Quarantine();
  void NoteFailure(const platform::SerialStatus& status, bool writing);
  // What a read into the receive buffer brought (`received_`), its
  // failure noted.
  int Received(const platform::SerialStatus& status);

  platform::SerialIo& port_;
  Clock clock_;
  std::int64_t lateMs_ = kQuarantineMs;
  bool portFailed_ = false;  // let go, to be opened again before a request
  bool foreignSaid_ = false;  // the refusal of another user's port, said once
  std::int64_t writtenAt_ = 0;
  ExchangeReport report_;
  std::uint8_t receive_[kLinkBufferSize] = {};
  std::size_t received_ = 0;
};
