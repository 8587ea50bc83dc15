// Why a port will not open, from what the system says of its name. The
// user and group databases are read from /etc/passwd and /etc/group
// directly: the programs are linked statically, without the C library's
// user look-ups. A group the user was added to since this login began is
// listed there but missing from getgroups(): the fix is a new login, not
// another usermod.
#include "platform/port_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/port_names.h"
#include "platform/posix/port_path.h"

namespace platform {
namespace {

constexpr int kMostLinks = 40;  // as many as the system follows

std::vector<std::string> Fields(const std::string& line, char separator) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == separator) {
      fields.emplace_back();
    } else if (c != '\n') {
      fields.back() += c;
    }
  }
  return fields;
}

bool IsNumber(const std::string& field, unsigned long number) {
  char* end = nullptr;
  return !field.empty() && std::strtoul(field.c_str(), &end, 10) == number && *end == '\0';
}

// The fields of each line of a colon-separated database until `look` says
// it has what it wanted.
template <typename Look>
void ForEachEntry(const char* file, Look look) {
  FILE* entries = std::fopen(file, "re");
  if (!entries) return;
  char* line = nullptr;
  std::size_t size = 0;
  while (getline(&line, &size, entries) >= 0 && !look(Fields(line, ':'))) {
  }
  std::free(line);
  std::fclose(entries);
}

// The name of the entry whose third field (uid, gid) is `id`; the number
// where the database has none.
std::string NameOf(const char* file, unsigned long id) {
  std::string name = std::to_string(id);
  ForEachEntry(file, [&](const std::vector<std::string>& fields) {
    if (fields.size() < 3 || !IsNumber(fields[2], id)) return false;
    name = fields[0];
    return true;
  });
  return name;
}

// This login's groups: the effective group and the supplementary ones.
bool InLoginGroups(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Whether the databases give the user `group`, as the next login would
// have it: as the primary group in /etc/passwd or as a member in /etc/group.
bool ListedInGroup(const std::string& user, gid_t group) {
  bool listed = false;
  ForEachEntry("/etc/passwd", [&](const std::vector<std::string>& fields) {
    if (fields.size() < 4 || fields[0] != user) return false;
    listed = IsNumber(fields[3], group);
    return true;
  });
  if (listed) return true;
  ForEachEntry("/etc/group", [&](const std::vector<std::string>& fields) {
    if (fields.size() < 4 || !IsNumber(fields[2], group)) return false;
    for (const std::string& member : Fields(fields[3], ',')) listed = listed || member == user;
    return listed;
  });
  return listed;
}

bool ReadAndWrite(mode_t mode, mode_t read, mode_t write) {
  return (mode & read) != 0 && (mode & write) != 0;
}

// Whether the mode bits let this process read and write the file, as the
// kernel checks them: as its owner, else in its group, else as anyone.
bool ModeLetsUsIn(const struct stat& info) {
  if (geteuid() == 0) return true;
  if (info.st_uid == geteuid()) return ReadAndWrite(info.st_mode, S_IRUSR, S_IWUSR);
  if (InLoginGroups(info.st_gid)) return ReadAndWrite(info.st_mode, S_IRGRP, S_IWGRP);
  return ReadAndWrite(info.st_mode, S_IROTH, S_IWOTH);
}

}  // namespace

LinkWalk WalkLinks(const char* path) {
  LinkWalk walk;
  std::string at = path;
  std::string previous;
  for (int step = 0; step < kMostLinks; ++step) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      if (errno == ENOENT && !previous.empty()) {
        walk.danglingLink = previous;
        walk.missingEnd = at;
      }
      break;
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (!OwnedByUsOrRoot(info.st_uid)) {
      walk.foreignLink = at;
      walk.foreignOwner = info.st_uid;
      break;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), target, sizeof(target) - 1);
    if (length <= 0) break;
    target[length] = '\0';
    previous = at;
    if (target[0] == '/') {
      at = target;
    } else {
      const std::size_t slash = at.rfind('/');
      at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
  }
  return walk;
}

PortAccess DiagnosePortAccess(const char* name) {
  PortAccess access;
  access.user = NameOf("/etc/passwd", geteuid());
  char path[256];
  if (!PosixPortPath(name, path)) return access;
  access.path = path;
  const LinkWalk walk = WalkLinks(path);
  if (!walk.foreignLink.empty()) {
    access.cause = AccessCause::ForeignLink;
    access.path = walk.foreignLink;
    access.owner = NameOf("/etc/passwd", walk.foreignOwner);
    return access;
  }
  struct stat info;
  if (stat(path, &info) != 0) {
    if (!walk.danglingLink.empty()) {
      access.cause = AccessCause::MissingTarget;
      access.path = walk.danglingLink;
      access.target = walk.missingEnd;
    }
    return access;
  }
  access.owner = NameOf("/etc/passwd", info.st_uid);
  access.group = NameOf("/etc/group", info.st_gid);
  access.mode = static_cast<unsigned>(info.st_mode & 07777);
  if (!S_ISCHR(info.st_mode)) {
    access.cause = AccessCause::NotATerminal;
    access.folder = S_ISDIR(info.st_mode);
  } else if (ModeLetsUsIn(info)) {
    // The mode is no cause (a device that is no terminal, /dev/null; an
    // access list or a security module): the system's code tells.
  } else if (!OwnedByUsOrRoot(info.st_uid)) {
    access.cause = AccessCause::AnotherUsersDevice;
  } else if (ReadAndWrite(info.st_mode, S_IRGRP, S_IWGRP)) {
    // The group may, and this login is not in it (else the mode let us in).
    access.cause = ListedInGroup(access.user, info.st_gid) ? AccessCause::GroupNotInLogin
                                                           : AccessCause::NotInGroup;
  } else if (info.st_uid == 0 && !ReadAndWrite(info.st_mode, S_IROTH, S_IWOTH)) {
    access.cause = AccessCause::OnlyRoot;
  }
  return access;
}

}  // namespace platform
