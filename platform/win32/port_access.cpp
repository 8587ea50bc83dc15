// Windows says why a port will not open in its error code alone (5: another
// program has it open): nothing more is told here.
#include "platform/port_access.h"

namespace platform {

PortAccess DiagnosePortAccess(const char* name) {
  PortAccess access;
  access.path = name;
  return access;
}

}  // namespace platform
