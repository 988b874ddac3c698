// The SQLite functions the database code uses, reached through one table so
// that the library can be linked with SQLite or bind it at run time.
#pragma once

#include <sqlite3.h>

namespace hx::deploydb {

struct SqliteApi {
  decltype(&sqlite3_open) open;
  decltype(&sqlite3_close) close;
  decltype(&sqlite3_exec) exec;
  decltype(&sqlite3_get_table) get_table;
  decltype(&sqlite3_free_table) free_table;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_step) step;
  decltype(&sqlite3_reset) reset;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_bind_text) bind_text;
  decltype(&sqlite3_bind_int) bind_int;
  decltype(&sqlite3_column_count) column_count;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_get_autocommit) get_autocommit;
  decltype(&sqlite3_db_readonly) db_readonly;
};

// The functions, or null when SQLite cannot be had (a run-time binding that
// found no library or lacks a function); every database call then fails.
const SqliteApi* Sqlite();

}  // namespace hx::deploydb
