// SQLite linked into the library.
#include "deploydb/sqlite_api.h"

namespace hx::deploydb {

// Fills one table with the addresses of the linked SQLite functions and returns it to every
// caller; being linked in, it is never null here.
const SqliteApi* Sqlite() {
  // The entries go in by position, so their order must be that of SqliteApi's fields.
  static const SqliteApi api{sqlite3_open,        sqlite3_close,          sqlite3_exec,       sqlite3_get_table,
                             sqlite3_free_table,  sqlite3_prepare_v2,     sqlite3_step,       sqlite3_reset,
                             sqlite3_finalize,    sqlite3_bind_text,      sqlite3_bind_int,   sqlite3_column_count,
                             sqlite3_column_text, sqlite3_get_autocommit, sqlite3_db_readonly};
  return &api;
}

}  // namespace hx::deploydb
