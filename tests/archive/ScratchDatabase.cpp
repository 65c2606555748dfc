/*
 * Gives each test a PostgreSQL database of its own and runs single SQL statements outside the
 * archive's code. Every statement goes through execute_on, which opens a uniquely named Qt
 * connection, runs the statement, then closes and removes that connection, so no connection
 * outlives the call or is shared between threads. The constructor creates the database through the
 * server's postgres database and only then sets location_. That field is what ok() reports, and it
 * is what makes the destructor drop the database again.
 */
#include "ScratchDatabase.h"

#include <QAtomicInteger>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <unistd.h>

namespace qm {
namespace {

// Qt keys its connections by name, so each call needs a new one; the atomic counter keeps the
// names distinct across threads.
QString connection_name() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("qm-test-%1").arg(counter.fetchAndAddRelaxed(1));
}

// One statement on a connection made for it and closed again.
bool execute_on(const QString& driver, const QString& database, const QString& sql, QString* error,
                const QString& user = QString(), bool in_transaction = false) {
    const QString name = connection_name();
    bool ok = false;
    error->clear();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setDatabaseName(database);
        db.setUserName(user);
        if (db.open()) {
            QSqlQuery query(db);
            // The results of BEGIN and ROLLBACK are not checked: ok and error come from sql alone,
            // and whatever it changed is rolled back.
            if (in_transaction)
                query.exec(QStringLiteral("BEGIN"));
            ok = query.exec(sql);
            if (!ok)
                *error = query.lastError().text();
            if (in_transaction)
                query.exec(QStringLiteral("ROLLBACK"));
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool TScratchDatabase::server_named() {
    return qEnvironmentVariableIsSet("PGHOST") || qEnvironmentVariableIsSet("PGPORT");
}

bool TScratchDatabase::server_required() {
    return qEnvironmentVariable("QM_REQUIRE_POSTGRES") == QLatin1String("1");
}

TScratchDatabase::TScratchDatabase() {
    if (!server_named()) {
        error_ = QStringLiteral("no PostgreSQL server: run under pg_virtualenv, or set PGHOST and PGPORT");
        return;
    }
    // Only digits and letters of our own: the name is no outside text.
    name_ = QStringLiteral("qm_test_%1_%2").arg(getpid()).arg(QRandomGenerator::global()->generate());
    // On failure error_ holds the reason and location_ stays empty, so ok() is false and the
    // destructor drops nothing.
    if (!execute_on(QStringLiteral("QPSQL"), QStringLiteral("postgres"),
                    QStringLiteral("CREATE DATABASE %1").arg(name_), &error_))
        return;
    TArchiveLocation location;
    location.backend = TArchiveLocation::TBackend::Postgres;
    location.database = name_;
    location_ = location;
}

TScratchDatabase::~TScratchDatabase() {
    if (!location_)
        return;
    QString ignored;
    // WITH (FORCE) ends any session still connected, such as an archive a test left open, which
    // would otherwise block the drop; a failure here is ignored.
    execute_on(QStringLiteral("QPSQL"), QStringLiteral("postgres"),
               QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_), &ignored);
}

QString TScratchDatabase::url() const {
    return QStringLiteral("postgresql:///") + name_;
}

bool TScratchDatabase::execute(const QString& sql, QString* error) const {
    return execute_on(QStringLiteral("QPSQL"), name_, sql, error);
}

bool TScratchDatabase::execute_as(const TArchiveLocation& location, const QString& sql, QString* error) {
    return execute_on(QStringLiteral("QPSQL"), location.database, sql, error, location.user);
}

bool TScratchDatabase::execute_in_transaction_as(const TArchiveLocation& location, const QString& sql,
                                                 QString* error) {
    return execute_on(QStringLiteral("QPSQL"), location.database, sql, error, location.user, true);
}

bool TScratchDatabase::execute_on_server(const QString& sql, QString* error) {
    return execute_on(QStringLiteral("QPSQL"), QStringLiteral("postgres"), sql, error);
}

bool execute_sqlite(const QString& path, const QString& sql, QString* error) {
    return execute_on(QStringLiteral("QSQLITE"), path, sql, error);
}

} // namespace qm
