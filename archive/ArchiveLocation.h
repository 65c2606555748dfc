#pragma once

#include <QString>
#include <optional>

namespace qm {

struct TAppConfig;

// Where the archive is: a SQLite file, or a PostgreSQL database reached through libpq.
struct TArchiveLocation {
    enum class TBackend { Sqlite, Postgres };
    TBackend backend = TBackend::Sqlite;
    QString sqlite_path;
    // How long a writer waits for another one holding the SQLite file before it counts as locked.
    int busy_timeout_ms = 15000;
    // PostgreSQL; empty parts (and a port of -1) are left to libpq's environment (PGHOST, PGUSER, ...).
    QString host;
    int port = -1;
    QString user;
    QString database;
    QString options; // libpq keywords from the URI's query, "key=value;..." as Qt's driver takes them
    // PostgreSQL: how long a statement waits for a lock (the audit trail's among them), and how long any
    // statement may run, before it fails and the item goes to the spool.
    int lock_timeout_ms = 10000;
    int statement_timeout_ms = 120000;

    // For a person: the file, or the URI without any password.
    QString text() const;
};

// sqlite:///path/file.sqlite or postgresql://user@host:port/dbname (postgres:// too). A URI that carries a
// password is refused: the password belongs to libpq's own sources (PGPASSWORD, ~/.pgpass).
std::optional<TArchiveLocation> parse_archive_url(const QString& url, QString* error);

// $XDG_DATA_HOME/Quellmark (~/.local/share/Quellmark when unset): the default archive and the spool.
QString archive_data_folder();
QString default_archive_path();
QString archive_spool_path();

// The archive the settings name: QUELLMARK_ARCHIVE wins over [archive] url; the default SQLite file when
// neither names one.
std::optional<TArchiveLocation> configured_archive(const TAppConfig& config, QString* error);

} // namespace qm
