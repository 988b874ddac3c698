/*
 * Fans events out to subscribers as server-sent event text. Publishing formats an event once and
 * appends it to each subscriber's bounded queue; Take waits for a queue to fill and empties it in
 * one string. One mutex guards the queues, the subscriber set and the closed flag.
 */
#include "cli/serve/event_hub.h"

namespace hxserve {

// Line breaks inside strings are escaped, so the JSON fits the single data line; invalid UTF-8 is
// replaced instead of throwing.
std::string EventHub::Dump(const hxcli::Json& data) {
  return data.dump(-1, ' ', false, hxcli::Json::error_handler_t::replace);
}

std::string EventHub::FormatText(const std::string& name, const std::string& json) {
  return "event: " + name + "\ndata: " + json + "\n\n";
}

std::string EventHub::Format(const std::string& name, const hxcli::Json& data) { return FormatText(name, Dump(data)); }

void EventHub::Publish(const std::string& name, const hxcli::Json& data) { PublishText(name, Dump(data)); }

void EventHub::PublishText(const std::string& name, const std::string& json) {
  const std::string event = FormatText(name, json);
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& s : subscribers_) {
    // A slow reader loses its oldest event rather than holding up the publisher.
    if (s->queue.size() >= kMaxQueued) {
      s->queue.pop_front();
      s->dropped = true;
    }
    s->queue.push_back(event);
  }
  changed_.notify_all();
}

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard<std::mutex> lock(lock_);
  subscribers_.insert(s);
  return s;
}

// Takes text already formatted, and puts it ahead of anything queued since Subscribe.
void EventHub::Prepend(const std::shared_ptr<Subscriber>& s, std::string event) {
  std::lock_guard<std::mutex> lock(lock_);
  s->queue.push_front(std::move(event));
  changed_.notify_all();
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard<std::mutex> lock(lock_);
  subscribers_.erase(s);
}

std::string EventHub::Take(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  // On timeout the result is empty; after Close, queued events are still handed out.
  changed_.wait_for(lock, timeout, [&] { return closed_ || !s->queue.empty(); });
  std::string out;
  if (s->dropped) {
    out = Format("dropped", hxcli::Json::object());
    s->dropped = false;
  }
  while (!s->queue.empty()) {
    out += s->queue.front();
    s->queue.pop_front();
  }
  return out;
}

void EventHub::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  closed_ = true;
  changed_.notify_all();
}

bool EventHub::closed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return closed_;
}

}  // namespace hxserve
