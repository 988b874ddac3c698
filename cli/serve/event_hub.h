// The event stream's fan-out: every subscriber has a queue of its own, so
// that a slow reader holds up nobody; a reader that falls too far behind
// loses its oldest events and is told so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cli/text.h"

namespace hxserve {

class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> queue;  // whole SSE events, ready to send
    bool dropped = false;           // events were lost since the last take
  };

  // "event: NAME\ndata: JSON\n\n"
  static std::string Format(const std::string& name, const hxcli::Json& data);
  // The same around JSON already written out (one line).
  static std::string FormatText(const std::string& name, const std::string& json);
  // JSON as the API writes it: one line, bad UTF-8 replaced.
  static std::string Dump(const hxcli::Json& data);

  void Publish(const std::string& name, const hxcli::Json& data);
  void PublishText(const std::string& name, const std::string& json);
  std::shared_ptr<Subscriber> Subscribe();
  // Puts an event before everything queued for s (the state it starts from).
  void Prepend(const std::shared_ptr<Subscriber>& s, std::string event);
  void Unsubscribe(const std::shared_ptr<Subscriber>& s);
  // The events queued for s, waiting up to timeout for one; empty when none
  // came or the hub is closed.
  std::string Take(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds timeout);
  void Close();
  bool closed() const;

 private:
  static constexpr size_t kMaxQueued = 10000;
  mutable std::mutex lock_;  // guards subscribers_, closed_ and every subscriber's fields
  std::condition_variable changed_;
  std::set<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace hxserve
