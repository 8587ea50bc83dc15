// The session object's mapping as a started channel holds it, with the
// taker token this process holds on it for as long (platform/taker_tokens.h).
#pragma once

#include "channel/owned_handle.h"
#include "platform/object_handle.h"

class SessionMapping {
 public:
  SessionMapping() = default;
  SessionMapping(const SessionMapping&) = delete;
  SessionMapping& operator=(const SessionMapping&) = delete;

  // The server's: creates the object (or takes over the one a server that
  // died left), the room for the records of takers past what it holds, this
  // process's token and the wakers of the sessions' waits. Ok, or the
  // failed step's result.
  platform::ObjectResult Create(const char* name);
  // A client's: opens it and holds the token. NotFound where there is none
  // (a server of an earlier release), Failed for a map or token that failed.
  platform::ObjectResult Open(const char* name);
  // Lets go of the token and the view; `made`: the creator's room and
  // wakers too. Nothing held, no system call.
  void Close(const char* name, bool made);

  void* View() const { return view_; }

 private:
  OwnedMapping mapping_;
  void* view_ = nullptr;
  bool holdsToken_ = false;
};
