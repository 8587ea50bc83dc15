// The user unit's ExecStart run as systemd runs it: its line taken from the
// unit file, split into words, the specifiers expanded for an instance the
// way systemd expands them (%I by systemd-escape --unescape, systemd's own
// reading of a unit name), the bare program name found in the programs'
// folder, and the command run against the emulator's pty. A server started
// so opens the instance's port and says "Startup done."; systemctl stop's
// SIGTERM ends it with exit code 0 (Restart=on-failure leaves it down); a
// port that is not there ends it with 1 (and it is started again).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "relay_fixture.h"

#ifndef VANTRIX_UNIT_FILE
#define VANTRIX_UNIT_FILE ""
#endif

namespace {

using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

// The unit under test: $VANTRIX_UNIT (an installed one), or the source's.
std::string UnitPath() {
  const char* installed = std::getenv("VANTRIX_UNIT");
  return installed && *installed ? installed : VANTRIX_UNIT_FILE;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  const std::size_t last = text.find_last_not_of(" \t\n");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The value of the unit's one ExecStart= line ("" when it has none or more).
std::string ExecStartLine(const std::string& unit) {
  std::ifstream file(unit);
  std::string line;
  std::string found;
  int count = 0;
  while (std::getline(file, line)) {
    if (line.rfind("ExecStart=", 0) == 0) {
      found = Trimmed(line.substr(10));
      ++count;
    }
  }
  return count == 1 ? found : "";
}

// What systemd-escape prints for the arguments, its line end taken off.
bool Escape(const std::vector<std::string>& arguments, std::string& out) {
  std::vector<std::string> argv = {"systemd-escape"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramResult result = testsupport::RunProgram(argv, 10000);
  out = Trimmed(result.out);
  return result.exitCode == 0;
}

// The words of an ExecStart value with the specifiers this unit may use
// expanded for `instance`; false (and why) for what this reading does not
// know, so that a unit that starts using it makes this test grow with it.
bool ExpandedWords(const std::string& value, const std::string& instance,
                   std::vector<std::string>& words, std::string& error) {
  std::string unescaped;
  if (!Escape({"--unescape", "--", instance}, unescaped)) {
    error = "systemd-escape --unescape failed for " + instance;
    return false;
  }
  std::istringstream split(value);
  std::string word;
  while (split >> word) {
    if (word.find_first_of("\"'\\;") != std::string::npos) {
      error = "a quoted or escaped word, which this reading does not take: " + word;
      return false;
    }
    std::string expanded;
    for (std::size_t at = 0; at < word.size(); ++at) {
      if (word[at] != '%') {
        expanded += word[at];
        continue;
      }
      const char specifier = at + 1 < word.size() ? word[++at] : '\0';
      switch (specifier) {
        case 'I':
          expanded += unescaped;
          break;
        case 'i':
          expanded += instance;
          break;
        case '%':
          expanded += '%';
          break;
        default:
          error = std::string("specifier %") + specifier + " is not read here: " + word;
          return false;
      }
    }
    words.push_back(expanded);
  }
  if (words.empty()) error = "an empty ExecStart";
  return !words.empty();
}

// The programs' folder ($VANTRIX_PROGRAMS, an installed bin/), or a scratch
// one where the build's server stands under its installed name.
class ProgramsFolder {
 public:
  ProgramsFolder() {
    const char* installed = std::getenv("VANTRIX_PROGRAMS");
    if (installed && *installed) {
      path_ = installed;
      return;
    }
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vantrix-bin-XXXXXX";
    if (!mkdtemp(&pattern[0])) return;
    scratch_ = path_ = pattern;
    std::error_code failed;
    std::filesystem::create_symlink(RelayFixture::ServerPath(), path_ + "/vantrix-server", failed);
  }
  ~ProgramsFolder() {
    std::error_code ignored;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string scratch_;
};

struct InstanceCase {
  const char* name;
  bool throughLink;  // the emulator's link (a path with a dash) instead of its pty
  bool portThere;
};

TEST(ServiceUnit, ExecStartRunsTheServerOnTheInstancesPort) {
  RelayFixture::RetireChannelNames();
  const std::string value = ExecStartLine(UnitPath());
  ASSERT_NE(value, "") << UnitPath() << " has no single ExecStart line";
  ProgramsFolder programs;
  ASSERT_NE(programs.Path(), "");

  for (const InstanceCase& entry : {InstanceCase{"the emulator's pty", false, true},
                                    InstanceCase{"a link whose path has a dash", true, true},
                                    InstanceCase{"a port that is not there", true, false}}) {
    SCOPED_TRACE(entry.name);
    RelayConfig config;
    config.throughLink = entry.throughLink;
    RelayFixture relay(config);
    ASSERT_TRUE(relay.StartEmulator()) << relay.Error();
    const std::string port = entry.portThere ? relay.ServerPortPath() : relay.Directory() + "/gone";
    std::string instance;
    ASSERT_TRUE(Escape({"--", port}, instance));
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(ExpandedWords(value, instance, words, error)) << error;
    // systemd looks up a bare name in a fixed list of folders, where the
    // packages install it.
    if (words[0].find('/') == std::string::npos) words[0] = programs.Path() + "/" + words[0];

    Program server;
    ASSERT_TRUE(server.Start(words));
    if (!entry.portThere) {
      const ProgramResult end = server.Wait(10000);
      EXPECT_EQ(end.exitCode, 1) << "vantrix-server@" << instance;
      EXPECT_NE(end.out.find("\nPort: " + port + "\n"), std::string::npos) << end.out;
      EXPECT_NE(end.err.find("Can't open com port."), std::string::npos) << end.err;
      continue;
    }
    ASSERT_TRUE(server.WaitForOutput("\nStartup done.\n", 30000))
        << "vantrix-server@" << instance << ": " << server.Out() << server.Err();
    EXPECT_NE(server.Out().find("\nPort: " + port + "\n"), std::string::npos) << server.Out();
    server.Signal(SIGTERM);
    const ProgramResult end = server.Wait(10000);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_NE(end.out.find("\nClean exit.\n"), std::string::npos) << end.out;
    EXPECT_EQ(RelayFixture::ChannelNamesLeft(), "");
  }
}

}  // namespace
