// SQLite bound at run time from sqlite3.dll, beside the library or on the
// search path; looked for once, at the first database call.
#include "deploydb/sqlite_api.h"

#include "platform/module.h"

namespace hx::deploydb {

namespace {

template <typename F>
bool Bind(void* module, const char* name, F& fn) {
  fn = reinterpret_cast<F>(ModuleSymbol(module, name));
  return fn != nullptr;
}

const SqliteApi* Load() {
  void* m = LoadModule("sqlite3.dll");
  if (!m) return nullptr;
  static SqliteApi api{};
  const bool ok =
      Bind(m, "sqlite3_open", api.open) && Bind(m, "sqlite3_close", api.close) && Bind(m, "sqlite3_exec", api.exec) &&
      Bind(m, "sqlite3_get_table", api.get_table) && Bind(m, "sqlite3_free_table", api.free_table) &&
      Bind(m, "sqlite3_prepare_v2", api.prepare_v2) && Bind(m, "sqlite3_step", api.step) &&
      Bind(m, "sqlite3_reset", api.reset) && Bind(m, "sqlite3_finalize", api.finalize) &&
      Bind(m, "sqlite3_bind_text", api.bind_text) && Bind(m, "sqlite3_bind_int", api.bind_int) &&
      Bind(m, "sqlite3_column_count", api.column_count) && Bind(m, "sqlite3_column_text", api.column_text) &&
      Bind(m, "sqlite3_get_autocommit", api.get_autocommit) && Bind(m, "sqlite3_db_readonly", api.db_readonly);
  return ok ? &api : nullptr;
}

}  // namespace

const SqliteApi* Sqlite() {
  static const SqliteApi* const api = Load();
  return api;
}

}  // namespace hx::deploydb
