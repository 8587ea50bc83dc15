// What the client's end-to-end tests expect in the server's console output.
#pragma once

#include <string>
#include <vector>

namespace clienttest {

extern const char kReplyHeading[];

// The buffer that "hello world" gives: its 11 characters, the terminator
// and the cleared rest, 104 elements as its 'e' declares.
std::vector<long> HelloWorldDump();

}  // namespace clienttest
