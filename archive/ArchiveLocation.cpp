#include "archive/ArchiveLocation.h"

#include "settings/AppConfig.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

namespace qm {

QString TArchiveLocation::text() const {
    if (backend == TBackend::Sqlite)
        return sqlite_path;
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += host;
    if (port >= 0)
        text += QLatin1Char(':') + QString::number(port);
    text += QLatin1Char('/') + database;
    return text;
}

std::optional<TArchiveLocation> parse_archive_url(const QString& text, QString* error) {
    TArchiveLocation location;
    if (text.startsWith(QLatin1String("sqlite://"))) {
        location.backend = TArchiveLocation::TBackend::Sqlite;
        location.sqlite_path = text.mid(int(qstrlen("sqlite://")));
        if (!location.sqlite_path.startsWith(QLatin1Char('/'))) {
            *error = QStringLiteral("the archive's sqlite:// URL takes an absolute path: sqlite:///path/file");
            return std::nullopt;
        }
        return location;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("the archive is named by sqlite:///path/file.sqlite or "
                                "postgresql://user@host:port/dbname");
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("the archive's URL must not carry a password: put it in PGPASSWORD or ~/.pgpass");
        return std::nullopt;
    }
    location.backend = TArchiveLocation::TBackend::Postgres;
    location.host = url.host();
    // -1 when the URL names no port, which text() then leaves out.
    location.port = url.port(-1);
    location.user = url.userName();
    // Drops the path's leading slash: /qm names database qm, and an empty path leaves the name
    // empty.
    location.database = url.path().mid(1);
    if (location.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the archive's URL names one database: postgresql://user@host:port/dbname");
        return std::nullopt;
    }
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // Values go to libpq as Qt's driver passes them, separated by ';': nothing may break out of its pair.
        static const QString kForbidden = QStringLiteral(";= '\\");
        const bool clean = std::none_of(key.begin(), key.end(), [](QChar c) { return kForbidden.contains(c); }) &&
                           std::none_of(value.begin(), value.end(), [](QChar c) { return kForbidden.contains(c); });
        // A password key is refused even when clean, so a password never travels in the URL's
        // options either.
        if (!clean || key == QLatin1String("password")) {
            *error = QStringLiteral("the archive's URL carries an option that cannot be passed on: %1").arg(key);
            return std::nullopt;
        }
        options << key + QLatin1Char('=') + value;
    }
    // Joined by ';', the form the driver takes its connection options in.
    location.options = options.join(QLatin1Char(';'));
    return location;
}

QString archive_data_folder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and ~/.local/share
    // is used instead.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("Quellmark"));
}

QString default_archive_path() {
    return QDir(archive_data_folder()).filePath(QStringLiteral("archive.sqlite"));
}

QString archive_spool_path() {
    return QDir(archive_data_folder()).filePath(QStringLiteral("spool.sqlite"));
}

std::optional<TArchiveLocation> configured_archive(const TAppConfig& config, QString* error) {
    // The environment variable wins over the configuration file.
    QString url = qEnvironmentVariable("QUELLMARK_ARCHIVE");
    if (url.isEmpty())
        url = config.archive_url;
    if (url.isEmpty()) {
        TArchiveLocation location;
        location.sqlite_path = default_archive_path();
        return location;
    }
    return parse_archive_url(url, error);
}

} // namespace qm
