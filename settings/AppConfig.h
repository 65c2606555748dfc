#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qm {

// The program's read-only settings. The shipped values live in a file that is part of the program;
// a user's own file, or the one that QUELLMARK_CONFIG names, overrides them key by key.
struct TAppConfig {
    QByteArray default_password; // six ASCII digits; never printed or logged
    QString telematics_host;
    QString location_source;
    QString archive_url; // empty: the default SQLite file in the user's data folder
    bool archive_enabled = true;
    bool require_reason = false; // [audit] require_reason: a change to a logger needs a reason
    // [signature]: who may sign a quality decision and how many signatures a release needs. A person must
    // not widen their own rights, so these come from the shipped settings and the system's file alone.
    QString signature_group = QStringLiteral("quellmark-qa");
    int release_needs = 1;
    QStringList problems; // what was wrong with the files read, in words for the user
};

TAppConfig load_app_config();

// The system's own settings file, the only one besides the shipped settings that [signature] is read from.
inline constexpr char kSystemConfigFile[] = "/etc/xdg/Quellmark/quellmark.conf";

// The files that are read, last one winning: the shipped defaults, then the system's and the user's file.
QStringList app_config_files();

bool is_device_password(const QByteArray& password);

// The user's own preferences, the only things the program writes, into the user's file (or the one that
// QUELLMARK_CONFIG names), keeping everything else in it.
QString user_config_file();
QString user_preference(const QString& key);
bool store_user_preference(const QString& key, const QString& value);

} // namespace qm
