// Why this user may not open a port, told apart from what the system says
// of its name: the links on the way and their owners, the file at the end
// (its kind, owner, group and mode), and the user's groups, both this
// login's and those the group database lists. The server words the cause
// and its fix. One implementation per platform; Windows tells nothing more
// than the error code does.
#pragma once

#include <string>

namespace platform {

enum class AccessCause {
  Unknown,             // nothing more is told
  ForeignLink,         // a link on the way is another user's
  AnotherUsersDevice,  // the file is another user's (a terminal of their login, say)
  MissingTarget,       // a link leads to nothing
  NotATerminal,        // a regular file or a folder
  NotInGroup,          // its group may read and write it; the user is not in that group
  GroupNotInLogin,     // the user is listed in that group, but this login began before
  OnlyRoot,            // root's, and neither its group nor anyone else may read and write it
};

struct PortAccess {
  AccessCause cause = AccessCause::Unknown;
  std::string user;     // this process's user, by name where the system lists it
  std::string path;     // the file the cause is about (the link, the device)
  std::string target;   // MissingTarget: where that link leads
  std::string owner;    // ForeignLink, AnotherUsersDevice, OnlyRoot: the file's owner
  std::string group;    // NotInGroup, GroupNotInLogin, OnlyRoot: the file's group
  unsigned mode = 0;    // OnlyRoot: its permission bits
  bool folder = false;  // NotATerminal: a folder, not a regular file
};

// What stands between this process and the port `name` (as SerialPort::Open
// takes it).
PortAccess DiagnosePortAccess(const char* name);

}  // namespace platform
