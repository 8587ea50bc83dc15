// Reading the server's console output in the client's end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace clienttest {

extern const char kRequestHeading[];
extern const char kReplyHeading[];
extern const char kNotice[];

// The numbers of the first "[...]" list after `heading` in the server's
// output ("\n" line ends); empty when there is none.
std::vector<long> DumpAfter(const std::string& output, const std::string& heading);

// The buffer that "hello world" gives: its 11 characters, the terminator
// and the cleared rest, 104 elements as its 'e' declares.
std::vector<long> HelloWorldDump();

}  // namespace clienttest
