#include "settings/AppConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>

// The shipped settings are compiled into a static library; its resources must be registered by hand.
static void init_app_config_resource() {
    Q_INIT_RESOURCE(app_config);
}

namespace qm {
namespace {

constexpr char kShippedConfig[] = ":/quellmark/quellmark.conf";
constexpr char kConfigName[] = "Quellmark/quellmark.conf";

// QSettings reads almost anything as an empty INI file; a settings file is text, and one that is not is
// said to be broken rather than taken as empty.
bool is_text_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    return !utf8.hasError();
}

// A true/false key: anything else is said and leaves the value as it was.
void read_switch(const QSettings& file, const QString& path, const QString& key, bool& value,
                 QStringList& problems) {
    if (!file.contains(key))
        return;
    const QString text = file.value(key).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        value = text == QLatin1String("true");
    else
        problems << QStringLiteral("%1: %2 must be true or false; it is ignored").arg(path, key);
}

// The keys of [signature], from a file that may hold them.
void read_signature(const QSettings& file, const QString& path, TAppConfig& config) {
    if (file.contains(QStringLiteral("signature/group"))) {
        const QString group = file.value(QStringLiteral("signature/group")).toString().trimmed();
        if (!group.isEmpty())
            config.signature_group = group;
        else
            config.problems << QStringLiteral("%1: signature/group is empty; it is ignored").arg(path);
    }
    if (file.contains(QStringLiteral("signature/release_needs"))) {
        bool ok = false;
        const int needs =
            file.value(QStringLiteral("signature/release_needs")).toString().trimmed().toInt(&ok);
        if (ok && needs >= 1 && needs <= 2)
            config.release_needs = needs;
        else
            config.problems
                << QStringLiteral("%1: signature/release_needs must be 1 or 2; it is ignored").arg(path);
    }
}

void read_file(const QString& path, TAppConfig& config, bool system) {
    if (!is_text_file(path)) {
        config.problems << QStringLiteral("%1: is not a settings file (not text); it is ignored").arg(path);
        return;
    }
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        config.problems << QStringLiteral("%1: cannot be read as a settings file").arg(path);
        return;
    }
    if (file.contains(QStringLiteral("device/default_password"))) {
        const QByteArray password =
            file.value(QStringLiteral("device/default_password")).toString().toLatin1();
        if (is_device_password(password))
            config.default_password = password;
        else
            config.problems
                << QStringLiteral("%1: device/default_password must be six digits; it is ignored").arg(path);
    }
    if (file.contains(QStringLiteral("telematics/host")))
        config.telematics_host = file.value(QStringLiteral("telematics/host")).toString().trimmed();
    if (file.contains(QStringLiteral("location/source")))
        config.location_source = file.value(QStringLiteral("location/source")).toString().trimmed();
    if (file.contains(QStringLiteral("archive/url")))
        config.archive_url = file.value(QStringLiteral("archive/url")).toString().trimmed();
    read_switch(file, path, QStringLiteral("audit/require_reason"), config.require_reason, config.problems);
    read_switch(file, path, QStringLiteral("archive/enabled"), config.archive_enabled, config.problems);
    if (system)
        read_signature(file, path, config);
    else if (file.childGroups().contains(QStringLiteral("signature")))
        config.problems << QStringLiteral("%1: [signature] is read only from %2; it is ignored here")
                               .arg(path, QLatin1String(kSystemConfigFile));
}

} // namespace

bool is_device_password(const QByteArray& password) {
    if (password.size() != 6)
        return false;
    for (char c : password)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QStringList app_config_files() {
    QStringList files{QString::fromLatin1(kShippedConfig)};
    const QString named = qEnvironmentVariable("QUELLMARK_CONFIG");
    if (!named.isEmpty())
        return files << named;
    // Most general first: the system-wide files, then the user's own.
    QStringList found =
        QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, QLatin1String(kConfigName));
    std::reverse(found.begin(), found.end());
    return files + found;
}

QString user_config_file() {
    const QString named = qEnvironmentVariable("QUELLMARK_CONFIG");
    if (!named.isEmpty())
        return named;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QLatin1String(kConfigName));
}

QString user_preference(const QString& key) {
    return QSettings(user_config_file(), QSettings::IniFormat).value(key).toString();
}

bool store_user_preference(const QString& key, const QString& value) {
    const QString path = user_config_file();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings writes the file whole through a temporary file, so a failed write leaves the old one.
    QSettings file(path, QSettings::IniFormat);
    file.setValue(key, value);
    file.sync();
    // The user's own settings are read and written by the user alone, whatever the umask.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.status() == QSettings::NoError;
}

TAppConfig load_app_config() {
    init_app_config_resource();
    TAppConfig config;
    for (const QString& path : app_config_files()) {
        if (!QFileInfo::exists(path)) {
            config.problems << QStringLiteral("%1: no such file").arg(path);
            continue;
        }
        const bool system = path == QLatin1String(kShippedConfig) || path == QLatin1String(kSystemConfigFile);
        read_file(path, config, system);
    }
    // Read even when XDG_CONFIG_DIRS or QUELLMARK_CONFIG leave it out: those are the user's to set.
    if (!app_config_files().contains(QLatin1String(kSystemConfigFile)) &&
        QFileInfo::exists(kSystemConfigFile) && is_text_file(QString::fromLatin1(kSystemConfigFile))) {
        QSettings file(QString::fromLatin1(kSystemConfigFile), QSettings::IniFormat);
        read_signature(file, QString::fromLatin1(kSystemConfigFile), config);
    }
    return config;
}

} // namespace qm
