#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace qm::sql {

// Qt's PostgreSQL driver frees a prepared statement (DEALLOCATE) when its query goes. Once a statement has
// failed, the server refuses that until the transaction is rolled back, and Qt says "Unable to free
// statement" on stderr. Queries that go after a failure wait here until the transaction has ended.
struct TFailedTransaction {
    bool failed = false;
    std::vector<QSqlQuery> waiting;
};
inline thread_local TFailedTransaction t_failed_transaction;

// After COMMIT or ROLLBACK: the queries kept since a failure are freed now, which the server allows again.
inline void transaction_ended() {
    t_failed_transaction.waiting.clear();
    t_failed_transaction.failed = false;
}

// The error of the last statement that failed on this thread, as the driver gave it: its code tells an item
// the archive refuses from an archive that cannot be written now. Connections are the thread's own, and so
// is this.
inline QSqlError& last_failure() {
    static thread_local QSqlError failure;
    return failure;
}

// A query that is prepared, bound and run in one go; its error in words.
class TStatement {
public:
    TStatement(const QSqlDatabase& db, const QString& sql) : query_(db) {
        query_.setForwardOnly(true);
        prepared_ = query_.prepare(sql);
        if (!prepared_)
            t_failed_transaction.failed = true;
    }
    ~TStatement() {
        if (t_failed_transaction.failed) {
            query_.finish();
            t_failed_transaction.waiting.push_back(
                std::move(query_)); // its prepared statement is freed later
        }
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    // Runs it again with new values (a cursor reading in batches prepares once).
    void rebind(const QVariantList& values) {
        query_.finish();
        for (int i = 0; i < values.size(); ++i)
            query_.bindValue(i, values[i]);
    }
    // A text is bound as text even when empty: Qt binds a null QString as NULL.
    TStatement& bind(const QVariant& value) {
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query_.addBindValue(QStringLiteral(""));
        else
            query_.addBindValue(value);
        return *this;
    }
    bool run(QString* error) {
        if (prepared_ && query_.exec()) {
            if (t_failed_transaction.failed)
                transaction_ended(); // the server took a statement again: nothing is aborted any more
            return true;
        }
        last_failure() = query_.lastError();
        *error = query_.lastError().text();
        t_failed_transaction.failed = true;
        return false;
    }
    QSqlQuery& query() { return query_; }

private:
    QSqlQuery query_;
    bool prepared_ = false;
};

// Statements without values (transactions, the schema) go to the server as they are: Qt's PostgreSQL driver
// would prepare them, and the server prepares neither.
inline bool run_plain(const QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery query(db);
    if (query.exec(sql)) {
        if (t_failed_transaction.failed)
            transaction_ended();
        return true;
    }
    last_failure() = query.lastError();
    *error = query.lastError().text();
    t_failed_transaction.failed = true;
    return false;
}

inline bool run_plain(const QSqlDatabase& db, const char* sql, QString* error) {
    return run_plain(db, QString::fromLatin1(sql), error);
}

// Runs a query with its values bound in order and makes a row of each record; nothing, with the reason,
// when it fails.
template <typename TMake>
auto select_rows(const QSqlDatabase& db, const QString& sql, const QVariantList& values, TMake make, QString* error)
    -> std::optional<std::vector<decltype(make(std::declval<const QSqlQuery&>()))>> {
    TStatement select(db, sql);
    for (const QVariant& value : values)
        select.bind(value);
    if (!select.run(error))
        return std::nullopt;
    std::vector<decltype(make(std::declval<const QSqlQuery&>()))> rows;
    while (select.query().next())
        rows.push_back(make(select.query()));
    return rows;
}

// NULL for an empty text.
inline QVariant optional_text(const QString& text) {
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace qm::sql
