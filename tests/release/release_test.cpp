// The release artefacts used as a user would, unpacked by release.unpack:
// the Windows zip's folder (its programs under Wine against the emulated
// controller on COM3, its modules in the Wine MEX host), the Linux archive's
// prefix (its programs relaying an exchange, Octave with only its module
// folder on the path), and the Octave package installed with pkg install
// into a temporary package prefix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "relay_fixture.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RelayConfig;
using testsupport::RelayFixture;

const std::string kUnpacked = VANTRIX_RELEASE_UNPACKED;
const std::string kVersion = VANTRIX_VERSION;
const std::string kWindowsFolder = kUnpacked + "/windows/vantrix-" + kVersion + "-windows";
const std::string kPrefix = kUnpacked + "/prefix";
const std::string kOctaveFolder = kPrefix + "/lib/vantrix/octave";
const std::string kMatlabFolder = kPrefix + "/lib/vantrix/matlab";
const std::string kCleanExit = "\nClean exit.\n";
constexpr std::uint32_t kTimeoutMs = 60000;

// The entries of a folder (names only), by `ls -A` as a user would see them.
std::set<std::string> Entries(const std::string& folder) {
  const ProgramResult ls = testsupport::RunProgram({"/bin/ls", "-A", folder});
  std::set<std::string> names;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = ls.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    names.insert(ls.out.substr(start, end - start));
  }
  return names;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The machine field of a PE file's header: 0x14c i386, 0x8664 x86-64.
unsigned PeMachine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[0x40] = {};
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  const std::uint32_t peOffset = header[0x3c] | header[0x3d] << 8 | header[0x3e] << 16 |
                                 static_cast<std::uint32_t>(header[0x3f]) << 24;
  unsigned char signature[6] = {};
  file.seekg(peOffset);
  if (!file.read(reinterpret_cast<char*>(signature), sizeof signature)) return 0;
  if (std::string(reinterpret_cast<char*>(signature), 4) != std::string("PE\0\0", 4)) return 0;
  return signature[4] | signature[5] << 8;
}

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// octave-cli with nothing on its path but what `code` adds.
ProgramResult Octave(const std::string& code, const std::vector<std::string>& environment = {}) {
  return testsupport::RunProgram({VANTRIX_OCTAVE_CLI, "-q", "--no-gui", "--norc", "--eval", code},
                                 300000, environment);
}

void ExpectCleanServerExit(RelayFixture& relay) {
  const ProgramResult server = relay.WaitForServerExit(kTimeoutMs);
  EXPECT_EQ(server.exitCode, 0) << server.out << server.err;
  EXPECT_TRUE(EndsWith(server.out, "\nShutdown requested.\n" + kCleanExit)) << server.out;
}

TEST(WindowsZip, HoldsOneFolderWithProgramsModulesAndHelp) {
  EXPECT_EQ(Entries(kUnpacked + "/windows"),
            std::set<std::string>{"vantrix-" + kVersion + "-windows"});
  std::set<std::string> files = Entries(kWindowsFolder);
  for (const char* name :
       {"vantrix.m", "vantrix_request.m", "vantrix_exchange.m", "vantrix_version.m",
        "vantrix_contract.m"}) {
    EXPECT_EQ(files.erase(name), 1u) << name << " missing";
  }
  // Beyond those, only further m-functions.
  for (auto it = files.begin(); it != files.end();) {
    it = EndsWith(*it, ".m") ? files.erase(it) : std::next(it);
  }
  EXPECT_EQ(files, (std::set<std::string>{"server.exe", "client.exe", "vantrix.mexw32",
                                          "vantrix.mexw64", "README.md", "LICENSE"}));
  // The programs and the mexw32 module are 32-bit, the mexw64 module 64-bit.
  EXPECT_EQ(PeMachine(kWindowsFolder + "/server.exe"), 0x14cu);
  EXPECT_EQ(PeMachine(kWindowsFolder + "/client.exe"), 0x14cu);
  EXPECT_EQ(PeMachine(kWindowsFolder + "/vantrix.mexw32"), 0x14cu);
  EXPECT_EQ(PeMachine(kWindowsFolder + "/vantrix.mexw64"), 0x8664u);
}

// server.exe and client.exe from the zip's folder; the fixture runs the
// server on COM3, linked to the emulator's terminal ($VANTRIX_WIN32_SERVER
// names the zip's server.exe).
TEST(WindowsZipUnderWine, ServerExeRelaysAndClientExeShutsItDown) {
  RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerOut() << relay.ServerErr();

  // A message with the bytes of a short request is relayed like one.
  const ProgramResult post =
      RelayFixture::RunUnderWine({kWindowsFolder + "/client.exe", "-S=\x11\x01" "AS"}, kTimeoutMs);
  EXPECT_EQ(post.exitCode, 0) << post.out << post.err;
  EXPECT_EQ(post.out, kCleanExit);
  ASSERT_TRUE(relay.WaitForFrames(1, kTimeoutMs));
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{{17, 1, 65, 83}}));
  EXPECT_TRUE(relay.WaitForServerOutput("after LCD buffer is written):\n[66]\n", kTimeoutMs))
      << relay.ServerOut();

  const ProgramResult stop =
      RelayFixture::RunUnderWine({kWindowsFolder + "/client.exe", "-X"}, kTimeoutMs);
  EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
  ExpectCleanServerExit(relay);
}

// Each module of the zip in the Wine MEX host of its bitness (from the test
// builds), against the zip's server.exe: post, fetch, shut down.
class WindowsZipModule : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsZipModule, RoundTripThroughServerExe) {
  const std::string bits = GetParam();
  const std::string host = (bits == "32" ? VANTRIX_WIN32_BUILD_DIR : VANTRIX_WIN64_BUILD_DIR) +
                           std::string("/tests/matlab/mex_host.exe");
  RelayConfig config;
  config.windowsServer = true;
  RelayFixture relay(config);
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerOut() << relay.ServerErr();
  // The host's RoundTrip runs only when told a relay is there.
  setenv("VANTRIX_RELAY_RUNNING", "1", 1);
  const ProgramResult run = RelayFixture::RunUnderWine(
      {host, "--gtest_filter=RoundTrip.*", WindowsPath(kWindowsFolder + "/vantrix.mexw" + bits)},
      kTimeoutMs);
  unsetenv("VANTRIX_RELAY_RUNNING");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  EXPECT_EQ(relay.Frames(),
            (std::vector<std::vector<int>>{{17, 1, 65, 83}, {18, 2, 200, 100, 64}}));
  ExpectCleanServerExit(relay);
}

INSTANTIATE_TEST_SUITE_P(UnderWine, WindowsZipModule, ::testing::Values("32", "64"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("mexw") + info.param;
                         });

// The long options of a --help text: those named on its option lines (two
// spaces, a dash), before the description.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  -", 0) != 0) continue;
    const std::string named = line.substr(0, line.find("   ", 2));
    for (std::size_t at = named.find("--"); at != std::string::npos; at = named.find("--", at + 2)) {
      std::size_t end = at + 2;
      while (end < named.size() && (std::islower(static_cast<unsigned char>(named[end])) ||
                                    named[end] == '-')) {
        ++end;
      }
      if (end > at + 2) options.insert(named.substr(at, end - at));
      at = end - 2;
    }
  }
  return options;
}

TEST(LinuxArchive, HoldsTheProgramsTheirManPagesAndTheModuleFolders) {
  EXPECT_EQ(Entries(kPrefix), (std::set<std::string>{"bin", "lib", "share"}));
  EXPECT_EQ(Entries(kPrefix + "/bin"),
            (std::set<std::string>{"vantrix-server", "vantrix-client", "vantrix-emulator"}));
  for (const char* program : {"vantrix-server", "vantrix-client", "vantrix-emulator"}) {
    const std::string page = kPrefix + "/share/man/man1/" + program + ".1.gz";
    const ProgramResult man =
        testsupport::RunProgram({"/usr/bin/man", "-l", "-P", "cat", page}, kTimeoutMs,
                                {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(man.exitCode, 0) << page << man.err;
    EXPECT_NE(man.out.find(program), std::string::npos) << man.out;
    // Every long option its --help lists is in its man page.
    const ProgramResult help = testsupport::RunProgram({kPrefix + "/bin/" + program, "--help"});
    EXPECT_EQ(help.exitCode, 0) << program;
    int options = 0;
    for (const std::string& option : HelpOptions(help.out)) {
      ++options;
      EXPECT_NE(man.out.find(option), std::string::npos) << option << " missing from " << page;
    }
    EXPECT_GE(options, 3) << program << " --help:\n" << help.out;
    // The release each program was built from.
    const ProgramResult version = testsupport::RunProgram({kPrefix + "/bin/" + program, "--version"});
    EXPECT_EQ(version.exitCode, 0) << program;
    EXPECT_EQ(version.out, "vantrix " + std::string(program).substr(8) + " " + kVersion + "\n");
  }
  const std::set<std::string> octave = Entries(kOctaveFolder);
  for (const char* name : {"vantrix.mex", "vantrix.m", "vantrix_request.m", "vantrix_exchange.m",
                           "vantrix_version.m", "vantrix_status.m", "vantrix_contract.m"}) {
    EXPECT_EQ(octave.count(name), 1u) << name << " missing from " << kOctaveFolder;
  }
  EXPECT_EQ(Entries(kPrefix + "/lib/vantrix"), (std::set<std::string>{"matlab", "octave"}));
  // MATLAB's folder: its module and the same m-functions, and not Octave's
  // module, which MATLAB would not load.
  std::set<std::string> matlab = Entries(kMatlabFolder);
  EXPECT_EQ(matlab.count("vantrix.mexa64"), 1u) << "vantrix.mexa64 missing from " << kMatlabFolder;
  EXPECT_EQ(matlab.count("vantrix.mex"), 0u);
  matlab.erase("vantrix.mexa64");
  std::set<std::string> octaveMFiles;
  for (const std::string& name : octave) {
    if (EndsWith(name, ".m")) octaveMFiles.insert(name);
  }
  EXPECT_EQ(matlab, octaveMFiles) << "the m-functions of both folders";
}

// What the archive brings beside the programs: the server's systemd user
// unit where the user manager finds it once the archive is extracted into
// /usr/local, the README with every docs/ file it links, and an installed
// --help that names the client by its installed name.
TEST(LinuxArchive, HoldsTheServiceUnitTheLinkedDocsAndNamesTheInstalledClient) {
  EXPECT_EQ(Entries(kPrefix + "/lib/systemd/user"),
            (std::set<std::string>{"vantrix-server@.service"}));

  const std::string doc = kPrefix + "/share/doc/vantrix";
  std::ifstream readme(doc + "/README.md");
  ASSERT_TRUE(readme.good()) << doc << "/README.md";
  std::stringstream text;
  text << readme.rdbuf();
  const std::string readmeText = text.str();
  std::set<std::string> links;
  for (std::size_t at = readmeText.find("](docs/"); at != std::string::npos;
       at = readmeText.find("](docs/", at + 1)) {
    const std::size_t end = readmeText.find_first_of(")#", at + 2);
    links.insert(readmeText.substr(at + 2, end - at - 2));
  }
  EXPECT_FALSE(links.empty()) << "the installed README links no docs/ file";
  for (const std::string& link : links) {
    EXPECT_TRUE(std::ifstream(doc + "/" + link).good())
        << "the README links " << link << ", which the archive lacks";
  }

  const ProgramResult help = testsupport::RunProgram({kPrefix + "/bin/vantrix-server", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("(vantrix-client --shutdown, vantrix(3))"), std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("(client --shutdown"), std::string::npos) << help.out;
}

std::string ExchangeCode() {
  return "disp(mat2str(vantrix_exchange([17 1 65 83])));"
         "disp(mat2str(vantrix_exchange([18 2 200 100 64])));";
}
const std::string kExchanged = "66\n[2 200 2 200 100 246]\n";
// `help vantrix` finds the help text of vantrix.m for the compiled module.
const std::string kHelpCode = "[~, format] = get_help_text('vantrix'); disp(format);";
const std::string kHelpFound = "plain text\n";

// The prefix's vantrix-emulator and vantrix-server ($VANTRIX_EMULATOR,
// $VANTRIX_SERVER), its vantrix-client, and Octave with only the prefix's
// module folder added.
TEST(LinuxArchive, ProgramsRelayAndOctaveExchangesWithTheModuleFolder) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerOut() << relay.ServerErr();
  const ProgramResult post =
      testsupport::RunProgram({kPrefix + "/bin/vantrix-client", "-S=\x11\x01" "AS"});
  EXPECT_EQ(post.exitCode, 0) << post.err;
  EXPECT_EQ(post.out, kCleanExit);
  EXPECT_TRUE(relay.WaitForServerOutput("after LCD buffer is written):\n[66]\n", kTimeoutMs))
      << relay.ServerOut();

  const ProgramResult octave = Octave("addpath('" + kOctaveFolder + "');"
                                      "disp(which('vantrix'));" + kHelpCode + ExchangeCode());
  EXPECT_EQ(octave.exitCode, 0) << octave.err;
  EXPECT_EQ(octave.out, kOctaveFolder + "/vantrix.mex\n" + kHelpFound + kExchanged)
      << octave.err;
  EXPECT_EQ(relay.Frames(), (std::vector<std::vector<int>>{
                                {17, 1, 65, 83}, {17, 1, 65, 83}, {18, 2, 200, 100, 64}}));

  const ProgramResult stop = testsupport::RunProgram({kPrefix + "/bin/vantrix-client", "-X"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  ExpectCleanServerExit(relay);
}

// pkg install compiles the module on this machine into a package prefix of
// the test's own (never the user's lists or folders), pkg load puts it and
// the m-functions on the path, pkg uninstall takes them away again.
TEST(OctavePackage, InstallsLoadsExchangesAndUninstalls) {
  RelayFixture relay;
  ASSERT_TRUE(relay.Start()) << relay.Error() << relay.ServerOut() << relay.ServerErr();
  const std::string root = relay.Directory() + "/octave";
  const std::string packages = root + "/packages";
  const std::string tarball = std::string(VANTRIX_DIST_DIR) + "/vantrix-" + kVersion + ".tar.gz";
  ASSERT_EQ(testsupport::RunProgram({"/bin/mkdir", "-p", root + "/home"}).exitCode, 0);
  const ProgramResult octave = Octave(
      "pkg('prefix', '" + packages + "', '" + packages + "');"
      "pkg('local_list', '" + root + "/local_list'); pkg('global_list', '" + root +
          "/global_list');"
      "pkg('install', '" + tarball + "');"
      "pkg('load', 'vantrix');"
      "printf('%s\\n', which('vantrix'), which('vantrix_exchange'));" +
          kHelpCode + ExchangeCode() +
          "pkg('unload', 'vantrix'); pkg('uninstall', 'vantrix');"
          "printf('%d %d %d\\n', numel(pkg('list')), exist('vantrix'), exist('vantrix_exchange'));",
      {"HOME=" + root + "/home"});
  EXPECT_EQ(octave.exitCode, 0) << octave.out << octave.err;
  const std::string installed = packages + "/vantrix-" + kVersion;
  const std::string::size_type mexLine = octave.out.find(installed + "/");
  ASSERT_NE(mexLine, std::string::npos) << octave.out << octave.err;
  const std::string lines = octave.out.substr(mexLine);
  // The module in the package's arch-dependent folder, the m-functions in
  // the package's own.
  const std::string::size_type first = lines.find('\n');
  EXPECT_TRUE(EndsWith(lines.substr(0, first), "/vantrix.mex")) << lines;
  EXPECT_EQ(lines.substr(first + 1),
            installed + "/vantrix_exchange.m\n" + kHelpFound + kExchanged + "0 0 0\n")
      << octave.out << octave.err;
  EXPECT_EQ(Entries(packages), std::set<std::string>{}) << "pkg uninstall left files behind";
  EXPECT_EQ(relay.Frames(),
            (std::vector<std::vector<int>>{{17, 1, 65, 83}, {18, 2, 200, 100, 64}}));
}

}  // namespace
