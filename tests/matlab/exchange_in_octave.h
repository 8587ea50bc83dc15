// What the vantrix_exchange suites in Octave share: the answers the emulator
// gives by default as report_exchange prints them, reading an Octave run's
// lines, an interactive Octave in a shell, and the fixture that runs Octave
// beside a relay of the real server and the emulator.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interactive_shell.h"
#include "octave_session.h"
#include "relay_fixture.h"

namespace exchangetest {

using octavetest::Octave;
using octavetest::OctaveCommand;
using testsupport::Program;
using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

constexpr std::uint32_t kOctaveMs = 120000;

const char* const kShortAnswer = "answer 66 class=double size=1x1\n";
const char* const kLongAnswer = "answer [2 200 2 200 100 246] class=double size=1x6\n";
const std::string kBadReply = "error vantrix:badReply\n";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The "request e0 e1 ..." lines of exchange_series, each as its elements.
inline std::vector<std::vector<int>> PrintedRequests(const std::string& out) {
  std::vector<std::vector<int>> requests;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("request ", 0) != 0) continue;
    std::istringstream elements(line.substr(8));
    std::vector<int> request;
    int element = 0;
    while (elements >> element) request.push_back(element);
    requests.push_back(request);
  }
  return requests;
}

inline std::string LastLine(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  return lines.empty() ? "" : lines.back();
}

// Octave at its prompt in an interactive shell, as a user types into it,
// with a prompt of its own that no output of the session can show.
inline void StartInteractiveOctave(testsupport::InteractiveShell& shell) {
  testsupport::ShellConfig config;
  // A directory any user may write to: the shell keeps its socket there.
  config.directory = ::testing::TempDir();
  ASSERT_TRUE(shell.Start(config)) << shell.Error();
  std::size_t from = shell.Output().size();
  ASSERT_TRUE(shell.Type(std::string(VANTRIX_OCTAVE_CLI) + " -q --no-gui --norc"));
  ASSERT_TRUE(shell.WaitForText("octave:1> ", from, kOctaveMs)) << shell.Output();
  from = shell.Output().size();
  ASSERT_TRUE(shell.Type("PS1('vantrix-prompt> ')"));
  ASSERT_TRUE(shell.WaitForText("vantrix-prompt> ", from, kOctaveMs)) << shell.Output();
}

class ExchangeInOctave : public ::testing::Test {
 protected:
  void StartRelay(std::vector<std::string> emulatorOptions) {
    RelayConfig config;
    config.emulatorOptions = std::move(emulatorOptions);
    StartRelayWith(config);
  }
  void StartRelayWith(const RelayConfig& config) {
    relay.reset(new RelayFixture(config));
    ASSERT_TRUE(relay->Start()) << relay->Error() << "\nserver: " << relay->ServerOut()
                                << relay->ServerErr();
  }

  // Runs Octave on `code` beside the relay.
  ProgramResult OctaveBeside(const std::string& code) {
    Program octave;
    if (!octave.Start(OctaveCommand(code))) return ProgramResult{};
    return relay->AwaitPrograms({&octave}, kOctaveMs)[0];
  }

  std::unique_ptr<RelayFixture> relay;
};

}  // namespace exchangetest
