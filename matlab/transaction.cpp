// The classic modes' exchanges with the server, each on a channel of its own
// call; no state survives from one call to the next here.
#include "matlab/transaction.h"

#include "channel/conduit.h"
#include "matlab/mex_api.h"

namespace {

// Copies a package (element 1 + 3 elements), never past the 131 elements
// that a package can have.
int CopyPackage(const DataPackage& from, DataPackage& to) {
  int count = PackageElementCount(from.element[1]);
  if (count > kMaxPackageElements) count = kMaxPackageElements;
  for (int i = 0; i < count; ++i) to.element[i] = from.element[i];
  return count;
}

std::int32_t RequestShutdown(ComConduit& conduit) {
  mexPrintf("Shutdown requested!!.\n");
  if (!conduit.CauseShutdown()) {
    mexPrintf("\nCauseShutdown() failed.\n");
    return ResultFailed;
  }
  return ResultDone;
}

// The caller gets whatever the block holds now: the reply once the server
// stored it, the request while the server is still at work.
std::int32_t FetchPackage(ComConduit& conduit, DataPackage& working, DataPackage& package) {
  std::int32_t result = ResultDone;
  if (!conduit.GetData(working)) {
    mexPrintf("GetData() failed.\n");
    result = ResultFailed;
  }
  // A GetData that failed before copying left the caller's own package in
  // the working buffer, so the caller's buffer ends as it was.
  CopyPackage(working, package);
  return result;
}

// Takes the ready signal without waiting: at most one request is in flight.
// A taken signal is given back only when the post could not be made.
std::int32_t PostRequest(ComConduit& conduit, const DataPackage& working) {
  if (conduit.WaitEvent(ServerReadyEvent, 0) != WaitTaken) {
    mexPrintf("Server is not ready. Start the server application.\n");
    return ResultNotReady;
  }
  if (!conduit.SetData(working)) {
    // Nothing was posted: the signal goes back, or no one could post.
    conduit.ReturnReadySignal();
    mexPrintf("SetData() failed.\n");
    return ResultFailed;
  }
  if (!conduit.CauseEvent(RequestEvent)) {
    mexPrintf("CauseEvent() failed.\n");
    return ResultFailed;
  }
  return ResultDone;
}

}  // namespace

std::int32_t RunTransaction(bool shutdownRequest, DataPackage& package, std::int32_t mode) {
  DataPackage working;
  working.element[CopyPackage(package, working)] = 0;

  ComConduit conduit;
  if (!conduit.StartClient(kChannelKey)) {
    mexPrintf("StartClient() failed.\n");
    return ResultFailed;
  }

  std::int32_t result;
  if (shutdownRequest) {
    result = RequestShutdown(conduit);
    // The destructor closes the channel; a failure there is not reported.
    if (result != ResultDone) return result;
  } else if (mode == ModeReceive) {
    result = FetchPackage(conduit, working, package);
  } else {
    result = PostRequest(conduit, working);
  }

  if (!conduit.Shutdown()) {
    mexPrintf("Shutdown() failed.\n");
    result = ResultFailed;
  }
  return result;
}
