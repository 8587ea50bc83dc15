// The cost of one vantrix(2) call inside Octave against a do-nothing MEX
// function of ours. This program plays the server end of the channel (the
// objects exist and hold a short reply), runs octave-cli on receive_cost.m
// and passes its figures on.
//
// It uses the system's channel key, as vantrix does: run it under
// scripts/isolated, or where no server runs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel/conduit.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <octave-cli> <dir of vantrix.mex and vantrix_noop.mex> "
                 "<dir of receive_cost.m> [calls] [rounds]\n", argv[0]);
    return 2;
  }
  const std::string calls = argc > 4 ? argv[4] : "20000";
  const std::string rounds = argc > 5 ? argv[5] : "5";

  // StartServer would reset the objects of a server that is running.
  ComConduit probe;
  const bool serverRunning = probe.StartClient(kChannelKey);
  probe.Shutdown();
  if (serverRunning) {
    std::fprintf(stderr, "A server holds the channel; run this under scripts/isolated.\n");
    return 1;
  }

  ComConduit server;
  if (!server.StartServer(kChannelKey)) {
    std::fprintf(stderr, "StartServer() failed.\n");
    return 1;
  }
  DataPackage reply = {{0, 1, 7, 0}};
  if (!server.SetData(reply)) {
    std::fprintf(stderr, "SetData() failed.\n");
    return 1;
  }

  const std::string command = std::string(argv[1]) + " -q --no-gui --norc --eval \"addpath('" +
                              argv[2] + "'); addpath('" + argv[3] + "'); exit(receive_cost(" +
                              calls + ", " + rounds + "))\"";
  std::printf("%s calls of each, best of %s rounds\n", calls.c_str(), rounds.c_str());
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  server.Shutdown();
  return status == 0 ? 0 : 1;
}
