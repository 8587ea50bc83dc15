// What server.exe says when CreateFileA refuses a COM port, by the code
// Windows gives: built for Win32 and run under Wine, whose system gives the
// codes their words. Wine lets a second program open a COM port that one
// holds without sharing, so the refusal a real Windows gives (error 5) is
// not brought about there; the codes are given as Windows gives them.
#include <gtest/gtest.h>

#include <string>

#include "server/port_setup.h"

namespace {

const char kHeld[] =
    "Another program holds the port (another server, a terminal program): end it, then start "
    "the server again.\n";
const char kMissing[] =
    "No port of that name is here: check the name, and that the device is plugged in.\n";
const char kNoSerialPort[] = "That is no serial port: name the port the LCD controller is on.\n";

struct RefusalCase {
  int code;
  const char* hint;  // the last line; "" for none
};

TEST(Win32OpenFailure, EachCodeGetsItsCauseAndFix) {
  const RefusalCase cases[] = {
      {5, kHeld},            // ERROR_ACCESS_DENIED: how Windows refuses a second opener
      {32, kHeld},           // ERROR_SHARING_VIOLATION
      {2, kMissing},         // ERROR_FILE_NOT_FOUND: no such COM port
      {3, kMissing},         // ERROR_PATH_NOT_FOUND
      {1, kNoSerialPort},    // ERROR_INVALID_FUNCTION: a device that is no serial port
      {1117, ""},            // ERROR_IO_DEVICE: nothing more to tell than the words
  };
  for (const RefusalCase& c : cases) {
    const std::string code = std::to_string(c.code);
    const std::string lines = OpenFailureLines("COM3", platform::SerialStatus{false, c.code});
    const std::string head = "CreateFileA failed with error " + code + ": ";
    ASSERT_EQ(lines.rfind(head, 0), 0u) << code << ": " << lines;
    const std::size_t end = lines.find(".\n");
    ASSERT_NE(end, std::string::npos) << code << ": " << lines;
    EXPECT_GT(end, head.size()) << code << ": the system's words are missing: " << lines;
    EXPECT_EQ(lines.substr(end + 2), c.hint) << code;
  }
}

}  // namespace
