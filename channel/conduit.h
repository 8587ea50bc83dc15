// The shared-memory channel: the key and object names, the shared block, and
// the channel class through which every program reaches it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/package.h"
#include "platform/named_objects.h"

// Four values from which the five object names are formed.
struct ChannelKey {
  std::uint16_t value[4];
};

constexpr ChannelKey kChannelKey = {{3, 1, 4, 6}};

// Letter 'A' names the mapping; 'B'.. the semaphores in slot order.
constexpr char kMappingLetter = 'A';
constexpr int kObjectNameSize = 6;  // five characters and a NUL

// Forms "<letter>" + one character per key value ('0' + low 8 bits, in 8 bits).
void FormObjectName(const ChannelKey& key, char letter, char (&name)[kObjectNameSize]);

// The 272-byte block, one layout in 32-bit and 64-bit processes.
struct ChannelBlock {
  std::uint32_t reserved;
  std::uint8_t shutdownFlag;
  std::uint8_t unused[3];
  std::uint16_t package[kPackageCapacity];
};

static_assert(sizeof(ChannelBlock) == 272, "the block is 272 bytes");
static_assert(offsetof(ChannelBlock, reserved) == 0, "reserved at 0");
static_assert(offsetof(ChannelBlock, shutdownFlag) == 4, "shutdownFlag at 4");
static_assert(offsetof(ChannelBlock, package) == 8, "package at 8");
static_assert(alignof(ChannelBlock) == 4, "no padding differs between builds");

// Event indices.
constexpr int ServerReadyEvent = 0;
constexpr int RequestEvent = 1;

// WaitEvent results.
constexpr int WaitTaken = 0;
constexpr int WaitFailed = 1;
constexpr int WaitShutdown = 2;

constexpr std::uint32_t kInfinite = platform::kWaitForever;
constexpr int kMaxSemaphores = 10;

// How long a client end waits for the lock. No live holder keeps it longer
// than one copy of at most 132 elements, so a wait that runs out means the
// holder died or is stopped; the operation then fails instead of hanging
// its caller (a MATLAB call cannot be interrupted). The server end waits
// without a limit.
constexpr std::uint32_t kClientLockWaitMs = 2000;

// Knows the named objects: mapping, view, semaphore table, events and the
// shutdown flag. Prints nothing; every operation reports through its result.
class Conduit {
 public:
  Conduit() = default;
  Conduit(const Conduit&) = delete;
  Conduit& operator=(const Conduit&) = delete;
  virtual ~Conduit();

  virtual int GetSharedSize() = 0;
  virtual int GetEventCount() = 0;
  virtual ChannelBlock* GetBlock() = 0;

  // One server per channel: StartServer first takes the channel's claim,
  // which a live server holds for its whole run, and fails, changing
  // nothing, while another one holds it. StartClient fails unless a live
  // server holds it, so a server that died is seen at once.
  bool StartServer(const ChannelKey& key);
  bool StartClient(const ChannelKey& key);
  bool Shutdown();

  // Whether the last StartServer failed because another live server holds
  // the channel.
  bool RefusedForAnotherServer() const { return refusedForAnotherServer; }
  // Whether a live server holds the channel of `key` now. Takes and creates
  // nothing, so a server may look before it opens its port.
  static bool ServerRunning(const ChannelKey& key);

  bool CauseEvent(int index);
  int WaitEvent(int index, std::uint32_t timeLimitMs);
  bool GetShutdownFlag(std::uint8_t* flag);
  bool CauseShutdown();

  // The semaphore of event `index` (nullptr when not started), for a waker
  // that may not take the lock: the server's stop-signal handler releases
  // it to end its own wait.
  platform::ObjectHandle EventSemaphore(int index) const;

 protected:
  // Lock discipline shared by every access to the block. Taking it waits
  // kClientLockWaitMs at most on a client end, without a limit on the
  // server end.
  bool TakeLock();
  bool GiveBackLock();
  void* SharedView() const { return view; }

 private:
  bool BeginStart();
  bool Signal(platform::ObjectHandle semaphore);
  void RetireNames();
  bool LetGoOfClaim();

  void* view = nullptr;
  bool ownsObjects = false;
  std::int32_t semaphoreCount = 0;
  platform::ObjectHandle mapping = nullptr;
  platform::ObjectHandle semaphores[kMaxSemaphores] = {};
  ChannelKey ownedKey = {{0, 0, 0, 0}};  // names to retire at the server's Shutdown
  platform::ObjectHandle claim = nullptr;  // the server's claim on the channel
  bool refusedForAnotherServer = false;
};

class ComConduit : public Conduit {
 public:
  ComConduit() = default;
  ~ComConduit() override;

  int GetSharedSize() override { return static_cast<int>(sizeof(ChannelBlock)); }
  int GetEventCount() override { return 2; }
  ChannelBlock* GetBlock() override { return block; }

  bool StartServer(const ChannelKey& key);
  bool StartClient(const ChannelKey& key);
  bool Shutdown();

  // Copies the block's package (element 1 + 3 elements) and a 0 after it.
  // Refuses, touching nothing, a stored length above 128.
  bool GetData(DataPackage& buffer);
  // Stores element 1 + 3 elements of the package and a 0 after them.
  // Refuses, touching nothing, a length above 128.
  bool SetData(const DataPackage& package);

 private:
  ChannelBlock* block = nullptr;
};
