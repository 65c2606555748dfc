#pragma once

#include "archive/ArchiveLocation.h"

#include <QString>
#include <optional>

namespace qm {

// A database of its own on the PostgreSQL server that libpq's environment names (pg_virtualenv sets
// PGHOST, PGPORT, PGUSER and PGPASSWORD), dropped again at the end.
class TScratchDatabase {
public:
    // Whether the environment names a server at all.
    static bool server_named();
    // Whether a missing server fails the tests rather than skipping them (CI sets QM_REQUIRE_POSTGRES=1).
    static bool server_required();

    TScratchDatabase();
    ~TScratchDatabase();
    TScratchDatabase(const TScratchDatabase&) = delete;
    TScratchDatabase& operator=(const TScratchDatabase&) = delete;

    bool ok() const { return location_.has_value(); }
    const QString& error() const { return error_; }
    const TArchiveLocation& location() const { return *location_; }
    // postgresql:///NAME: the rest comes from libpq's environment.
    QString url() const;
    // Runs one statement on the scratch database, outside the archive's own code (for tests that tamper).
    bool execute(const QString& sql, QString* error) const;
    // The same as the user a location names.
    static bool execute_as(const TArchiveLocation& location, const QString& sql, QString* error);
    // The same inside a transaction that is rolled back (LOCK TABLE takes one).
    static bool execute_in_transaction_as(const TArchiveLocation& location, const QString& sql,
                                          QString* error);
    // One statement on the server's own database (roles, databases).
    static bool execute_on_server(const QString& sql, QString* error);

private:
    QString name_;
    std::optional<TArchiveLocation> location_;
    QString error_;
};

// Runs one statement on a SQLite file, outside the archive's own code.
bool execute_sqlite(const QString& path, const QString& sql, QString* error);

} // namespace qm
