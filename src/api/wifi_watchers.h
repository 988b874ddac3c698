// The two WiFi watcher threads: one makes a port for every terminal that
// connects to the listener, the other removes the port of every connection
// that ends. Both keep the WiFi connection table.
#pragma once

#include <cstdint>

class CHexlaneApp;

namespace hx {

// Makes the watchers' library-wide events (called while the application
// object is constructed, so that they outlive it).
void PrepareWifiWatchers();

// Starts both watchers; false (and none running) when a thread cannot start.
bool StartWifiWatchers(CHexlaneApp& app);
// Ends the watchers if they run and reclaims their threads.
void StopWifiWatchers(CHexlaneApp& app);

// The link of the terminal connected from address: 0 and *link set, or 2811.
// An empty table is searched three times, a pause apart.
int32_t LookupWifiAddress(CHexlaneApp& app, const char* address, int32_t* link);

// Table rules, called with app.m_portLock held. False when the table is full
// (no entry was made).
bool RecordWifiConnection(CHexlaneApp& app, const char* address, int32_t link);
// True when the closed connection's port should be removed.
bool ForgetWifiConnection(CHexlaneApp& app, const char* address, int32_t link);

}  // namespace hx
