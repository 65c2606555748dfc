#pragma once

#include <QString>

class QSqlDatabase;

namespace qm {

// The archive's SQLite files (the archive itself, the spool) are the user's alone: made with mode 0600 in a
// folder made for them, never through a link. An existing file must be a regular one.
bool prepare_private_file(const QString& path, QString* error);

// Puts a SQLite database in write-ahead-log mode, which readers and one writer share. Several programs
// opening a new file at once may find each other holding it while the mode changes (SQLite then answers
// "locked" at once rather than waiting): it is tried again for up to `patience_ms`.
bool use_wal_journal(const QSqlDatabase& db, int patience_ms, QString* error);

} // namespace qm
