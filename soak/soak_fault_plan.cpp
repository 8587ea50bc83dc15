// The soak's fault kinds, their default rates, the --faults reader and the
// seeded placing of the driver's events (see soak_fault_plan.h).
#include "soak_fault_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace soak {

const char* const kDeviceKinds[8] = {"silent",   "late",     "partial", "noise",
                                     "checksum", "oversize", "slow",    "hangup"};
// New kinds go last: a seed's earlier events are planned as before.
const char* const kDriverKinds[6] = {"server-kill",  "port-pull",    "session-kill",
                                     "session-stop", "held-restart", "answer-restart"};

// Every silent, late or partial answer, and every hang-up or restart,
// costs the whole server about 1.1 s; a slow answer at most 45 ms, and
// there are enough of them for each answer-restart to find one soon.
FaultRates DefaultRates() {
  return {{"silent", 0.0003},       {"late", 0.0003},        {"partial", 0.0003},
          {"noise", 0.0003},        {"checksum", 0.0003},    {"oversize", 0.0003},
          {"slow", 0.001},          {"hangup", 0.00005},     {"server-kill", 0.00005},
          {"port-pull", 0.00005},   {"session-kill", 0.0001}, {"session-stop", 0.0001},
          {"held-restart", 0.00003}, {"answer-restart", 0.00005}};
}

std::string RatesProblem(const FaultRates& rates) {
  const auto rate = [&](const char* kind) {
    const auto found = rates.find(kind);
    return found == rates.end() ? 0.0 : found->second;
  };
  if (rate("answer-restart") > 0 && rate("slow") <= 0) {
    return "answer-restart needs slow answers: give slow a rate too";
  }
  return "";
}

namespace {

bool KnownKind(const std::string& kind) {
  for (const char* k : kDeviceKinds) if (kind == k) return true;
  for (const char* k : kDriverKinds) if (kind == k) return true;
  return false;
}

}  // namespace

bool ParseFaults(const std::string& text, FaultRates& rates) {
  const FaultRates defaults = DefaultRates();
  if (text == "all") {
    rates = defaults;
    return true;
  }
  // Kinds not listed stay out of the map, and so off. After a false return it holds the items read
  // before the bad one.
  rates.clear();
  if (text == "none") return true;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::size_t equals = item.find('=');
    const std::string kind = item.substr(0, equals);
    if (!KnownKind(kind)) return false;
    double rate = defaults.at(kind);
    if (equals != std::string::npos) {
      char* end = nullptr;
      rate = std::strtod(item.c_str() + equals + 1, &end);
      // The negated range also refuses NaN, which strtod accepts and which fails both comparisons.
      if (*end != '\0' || !(rate >= 0 && rate <= 1)) return false;
    }
    rates[kind] = rate;
  }
  return true;
}

std::string DeviceRates(const FaultRates& rates) {
  std::string deviceRates;
  for (const char* kind : kDeviceKinds) {
    const auto found = rates.find(kind);
    if (found == rates.end() || found->second <= 0) continue;
    deviceRates += (deviceRates.empty() ? "" : ",") + std::string(kind) + "=" +
                   std::to_string(found->second);
  }
  return deviceRates;
}

std::vector<PlannedEvent> PlanEvents(const FaultRates& rates, long exchanges,
                                     std::mt19937_64& random) {
  std::vector<PlannedEvent> events;
  for (const char* kind : kDriverKinds) {
    const auto found = rates.find(kind);
    if (found == rates.end() || found->second <= 0) continue;
    // At least one event: 0.00005 over 1000 exchanges rounds to 0 but still gives 1; over a
    // million it gives 50.
    const long count = std::max<long>(1, std::lround(found->second * exchanges));
    // For 1000 exchanges this draws from 51 to 950; exchanges must be at least 1, or the bounds
    // cross.
    std::uniform_int_distribution<long> at(exchanges / 20 + 1, exchanges - exchanges / 20);
    for (long i = 0; i < count; ++i) events.push_back({at(random), kind});
  }
  // Run walks this list with one forward index, so it must ascend by exchange count.
  std::sort(events.begin(), events.end());
  return events;
}

}  // namespace soak
