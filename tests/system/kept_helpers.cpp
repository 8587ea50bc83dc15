/*
 * Takes a snapshot of what a process holds of the channel by walking its /proc entries, and
 * compares that snapshot with the objects the names lead to now. Descriptor links and map lines
 * are both matched against the paths built for letters A to F, so the two counts agree on what a
 * channel object is. The check stats the names afresh when it runs, so a snapshot should be
 * checked before the names change again.
 */
#include "kept_helpers.h"
#include "object_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "channel/conduit.h"
#include "platform/posix/folder_watch.h"
#include "channel_probe.h"
#include "robust_helpers.h"

namespace robusttest {
namespace {

std::string ProcDirectory(pid_t pid) {
  return pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
}

std::string ChannelPath(char letter) {
  char name[kObjectNameSize];
  FormObjectName(kChannelKey, letter, name);
  return testsupport::ObjectFile(name);
}

bool IsChannelPath(const std::string& path, char* letter) {
  for (char l = 'A'; l <= 'F'; ++l) {
    if (path == ChannelPath(l)) {
      *letter = l;
      return true;
    }
  }
  return false;
}

// Counts the descriptors, leaving out the listing's own, and those of them
// that are open on a channel object (its name removed or not).
void CountDescriptors(const std::string& directory, ProcessFigures& figures) {
  // On failure both figures keep their -1, which tells an unreadable directory from an empty one.
  DIR* listing = opendir(directory.c_str());
  if (!listing) return;
  int count = 0, channel = 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    ++count;
    char target[256];
    const std::string link = directory + "/" + entry->d_name;
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    std::string path = target;
    // The kernel appends this to the link of an unlinked file; with it cut off, a removed object
    // still matches its path.
    const std::size_t deleted = path.find(" (deleted)");
    if (deleted != std::string::npos) path.erase(deleted);
    char letter = 0;
    if (IsChannelPath(path, &letter)) ++channel;
  }
  closedir(listing);
  // The open listing is an entry too: 0, 1, 2 and the listing count 4 and give 3.
  figures.descriptors = count - 1;
  figures.channelDescriptors = channel;
}

}  // namespace

int WatchDescriptors() {
  // A watch of this process's own, on a folder nobody else changes, tells
  // whether the kernel gives a ring.
  char folder[] = "/tmp/vantrix-probe-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  bool ring = false;
  {
    // The inner scope destroys the watch before its folder is removed.
    platform::watch::FolderWatch probe(folder, true);
    probe.Mark();
    ring = probe.Quiet() && probe.means() == platform::watch::Means::kPollRing;
  }
  rmdir(folder);
  return ring ? 2 : 1;
}

ProcessFigures ReadProcessFigures(pid_t pid) {
  ProcessFigures figures;
  CountDescriptors(ProcDirectory(pid) + "/fd", figures);
  std::ifstream maps(ProcDirectory(pid) + "/maps");
  if (!maps) return figures;
  figures.mappings = 0;
  std::string line;
  while (std::getline(maps, line)) {
    ++figures.mappings;
    // address perms offset device inode path
    std::istringstream fields(line);
    std::string address, perms, offset, device, path;
    unsigned long inode = 0;
    // Extraction stops at blanks, so path never includes the "(deleted)" mark, which is looked for
    // in the whole line instead; an anonymous mapping leaves path empty and matches no letter.
    fields >> address >> perms >> offset >> device >> inode >> path;
    ChannelMapping mapping;
    if (!IsChannelPath(path, &mapping.letter)) continue;
    mapping.inode = inode;
    mapping.deleted = line.find("(deleted)") != std::string::npos;
    figures.channel.push_back(mapping);
  }
  return figures;
}

unsigned long NamedInode(char letter) {
  struct stat info;
  if (stat(ChannelPath(letter).c_str(), &info) != 0) return 0;
  return static_cast<unsigned long>(info.st_ino);
}

std::string CheckChannelMappings(const ProcessFigures& figures) {
  std::string problems;
  std::set<unsigned long> seen;
  int left = 5;  // problems enough to see what is wrong
  for (const ChannelMapping& mapping : figures.channel) {
    // Counts faulty mappings, not messages: a removed name with no successor adds two messages
    // (its inode against 0) but takes one from left.
    if (left == 0) return problems + "...";
    const std::size_t before = problems.size();
    const std::string name(1, mapping.letter);
    if (mapping.deleted) problems += name + " is mapped after its name was removed; ";
    if (mapping.inode != NamedInode(mapping.letter)) {
      problems += name + " is mapped as inode " + std::to_string(mapping.inode) +
                  ", its name names " + std::to_string(NamedInode(mapping.letter)) + "; ";
    }
    if (!seen.insert(mapping.inode).second) problems += name + " is mapped twice; ";
    if (problems.size() != before) --left;
  }
  return problems;
}

bool StartAnotherServer(testsupport::Program& server, testsupport::RelayFixture& relay) {
  // Short-circuits in order: readiness is awaited only after the startup output has appeared.
  return server.Start({testsupport::RelayFixture::ServerPath(), "-P=" + relay.TerminalPath()}) &&
         server.WaitForOutput(kStartupDone, kStartMs) && AwaitReady(kStartMs);
}

}  // namespace robusttest
