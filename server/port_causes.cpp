// Each cause of a refused port open worded with the fix that fits it.
#include "server/port_causes.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formats printf-style into a fixed buffer: vsnprintf ends the text with a null and cuts it after
// 1023 characters. Arguments pass unchecked through the ellipsis, so strings must come as C
// strings, never as std::string.
std::string Line(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace

std::string PortAccessLine(const platform::PortAccess& access) {
  // These pointers borrow from `access`, which outlives every use below; Line copies the text into
  // its result.
  const char* path = access.path.c_str();
  const char* user = access.user.c_str();
  const char* owner = access.owner.c_str();
  const char* group = access.group.c_str();
  switch (access.cause) {
    case platform::AccessCause::ForeignLink:
      return Line(
          "%s is a link of user %s: make a link of your own to the device, or name the "
          "device itself.\n",
          path, owner);
    case platform::AccessCause::AnotherUsersDevice:
      return Line(
          "%s belongs to user %s (a terminal of their login, say), not to %s: name the port "
          "the LCD controller is on.\n",
          path, owner, user);
    case platform::AccessCause::MissingTarget:
      return Line(
          "%s leads to %s, which is not there: plug the device in (or start the emulator) "
          "again, or name the port anew.\n",
          path, access.target.c_str());
    case platform::AccessCause::NotATerminal:
      return Line("%s is a %s, no serial port: name the port the LCD controller is on.\n", path,
                  access.folder ? "folder" : "regular file");
    case platform::AccessCause::NotInGroup:
      // The order follows the sentence, so group and user come twice: group dialout and user ann
      // end in "usermod -aG dialout ann". Without -a, -G would replace the user's other
      // supplementary groups.
      return Line(
          "Only the group %s may open %s, and %s is not in it: add the user to it (sudo "
          "usermod -aG %s %s), log in again, and start the server again.\n",
          group, path, user, group, user);
    // A process inherits its groups from the login, so a restart alone would fail again.
    case platform::AccessCause::GroupNotInLogin:
      return Line(
          "%s is in the group %s, which may open %s, but not in this login, begun before "
          "the user was added: log in again (or run newgrp %s), then start the server "
          "again.\n",
          user, group, path, group);
    case platform::AccessCause::OnlyRoot:
      // %04o shows the mode in octal, as chmod takes it: 384 prints as 0600.
      return Line(
          "Only root may open %s (owner %s, group %s, mode %04o), not its group: have root "
          "give the group read and write (chmod g+rw, or a udev rule for a device that "
          "comes and goes), then be in that group.\n",
          path, owner, group, access.mode);
    case platform::AccessCause::Unknown:
      break;
  }
  // Empty makes OpenFailureLines fall back to OpenHint's general advice.
  return "";
}
