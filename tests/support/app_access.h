// Tests reach the application object's WiFi table, which the library keeps
// private, to fill it to its limit without 2000 connections.
#pragma once

#include <mutex>

#include "api/app.h"

namespace hx {
struct AppTestAccess {
  // Runs f(table) with the table's lock held.
  template <typename F>
  static auto WithWifiTable(F&& f) {
    CHexlaneApp& app = theApp();
    std::lock_guard<std::mutex> lock(app.m_portLock);
    return f(app.m_wifiTable);
  }
};
}  // namespace hx
