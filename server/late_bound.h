// The late bound: how long after a request's write the device link still
// takes what the line brings for that request's answer (--late-ms). Its
// one default and its range, for the command line, the link and the relay.
#pragma once

constexpr int kDefaultLateMs = 1000;
constexpr int kLowestLateMs = 100;
constexpr int kHighestLateMs = 10000;
