// Helpers of the suites of a client that keeps its mappings between calls.
// What a process holds of the channel, read from /proc: its open
// descriptors, its mappings, and which of them are the channel's objects.
// Such a client must hold the same after any number of calls, and only
// mappings of the objects the names name now.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "program.h"
#include "relay_fixture.h"

namespace robusttest {

// The descriptors a client keeps with its mappings: the block's (for the
// look at the server's claim) and the session object's.
constexpr int kKeptDescriptors = 2;
// The module's other descriptors: its watch of the objects' folder, and the
// poll ring it reads that watch through where this kernel gives one (armed
// by the module's second open); they go with the module when it is
// unloaded, as the kept ones do.
int WatchDescriptors();

// One mapping of a channel object ("/dev/shm/A3146.<uid>" ... "F3146.<uid>").
struct ChannelMapping {
  char letter = 0;
  unsigned long inode = 0;
  bool deleted = false;  // its name was removed since it was mapped
};

struct ProcessFigures {
  int descriptors = -1;         // entries of /proc/PID/fd
  int channelDescriptors = -1;  // of them, those open on a channel object
  int mappings = -1;     // lines of /proc/PID/maps
  std::vector<ChannelMapping> channel;
};

// pid 0: this process.
ProcessFigures ReadProcessFigures(pid_t pid = 0);

// The inode that /dev/shm/<letter>3146.<uid> names now; 0 when there is none.
unsigned long NamedInode(char letter);

// "" when each channel mapping is of the object its name names now and no
// object is mapped twice; otherwise what is wrong.
std::string CheckChannelMappings(const ProcessFigures& figures);

// A new server on the fixture's terminal once the fixture's own has ended;
// true once it has given its first ready signal.
bool StartAnotherServer(testsupport::Program& server, testsupport::RelayFixture& relay);

}  // namespace robusttest
