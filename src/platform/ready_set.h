// Ready sets: a few threads wait on many events together. Wait answers the
// key of a member that was set, or whose bound descriptor has something to
// read, so that a small pool can serve many ports without a thread each.
// A member's descriptor is reported once, then not again until Rearm; a
// Set() of a member is reported once until Wait has answered it. Reports are
// hints: the receiver of one looks at what is really there.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/event.h"

namespace hx {

class ReadySet {
 public:
  ReadySet();
  ~ReadySet();  // every member removed, no thread waiting
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;

  // False when the system could not make the set.
  bool Ok() const;
  // key is not 0. An event belongs to one set at most; it is reported at once
  // when it is set or readable already.
  void Add(Event& e, uintptr_t key);
  // After it returns, Wait answers the event's key no more (one Wait may have
  // answered it just before).
  void Remove(Event& e);
  // Watches the descriptor again (reported at once when readable), or not
  // until the next Rearm (Mute): for a thread that reads the member itself.
  // Where members have no descriptors (Windows: the transport sets them),
  // their Set()s are what is muted, and Rearm reports a member set by then.
  void Rearm(Event& e);
  void Mute(Event& e);
  // Sleeps until a report; 0 when woken by Wake.
  uintptr_t Wait();
  // One waiter (now or the next) returns 0.
  void Wake();

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hx
