// SQLite's own allocations in a fuzz target, kept out of ASan's quarantine.
#pragma once

namespace hx::fuzz {

// Gives SQLite the allocator below; false when SQLite was already in use.
// To be called before the first SQLite call.
bool UseSqliteMemory();

}  // namespace hx::fuzz
