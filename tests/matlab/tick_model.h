// Windows' default timer resolution, modelled for a module loaded in the
// Windows host: its kernel32 imports of the timed waits are pointed at
// versions that round every wait that runs out of time (a Sleep, a
// timed-out wait) up to whole ticks of 15.625 ms, as Windows does at its
// default resolution, while a wait whose object is signalled returns at
// once. Each rounded wait counts as a tick paid.
#pragma once

namespace tickmodel {

constexpr double kTickMs = 15.625;

// Redirects the imports of the module that holds `address`; the number of
// imports redirected (0 where none was found).
int ApplyToModuleOf(const void* address);

// Rounded waits since the model was applied, in every thread.
long TicksPaid();

}  // namespace tickmodel
