// What the soak disrupts and how often: the device faults the emulator
// draws for each frame and the driver's own events (server kills, port
// pulls, session kills and stops, held restarts, restarts while an answer
// is on its way), read from --faults and placed at seeded points of the
// run. Never carries a fault out itself.
#pragma once

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace soak {

// Device kinds: chance per frame; driver kinds: events per exchange.
using FaultRates = std::map<std::string, double>;
// An event of the driver: the exchange count it comes after, and its kind.
using PlannedEvent = std::pair<long, std::string>;

extern const char* const kDeviceKinds[8];
extern const char* const kDriverKinds[6];

// The defaults fit a million exchanges into about an hour.
FaultRates DefaultRates();
// "--faults all", "none", or kinds with optional rates: "silent,late=0.01".
bool ParseFaults(const std::string& text, FaultRates& rates);
// Why these rates cannot run, or "" when they can: a restart while an
// answer is on its way waits for a slow one, which only the slow kind makes.
std::string RatesProblem(const FaultRates& rates);
// The device kinds with a rate, as the emulator's --fault-rates takes them;
// empty when there is none.
std::string DeviceRates(const FaultRates& rates);
// The driver's events of a run of `exchanges`, in order, none in its first
// or last twentieth.
std::vector<PlannedEvent> PlanEvents(const FaultRates& rates, long exchanges,
                                     std::mt19937_64& random);

}  // namespace soak
