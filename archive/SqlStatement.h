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
        if (prepared_ && query_.exec())
            return true;
        last_failure() = query_.lastError();
        *error = query_.lastError().text();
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
    if (query.exec(sql))
        return true;
    last_failure() = query.lastError();
    *error = query.lastError().text();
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
