// The program settings file as a person writes it: each line of the input is the value of one key, in the
// order below, written as well-formed INI by Qt's own writer, so that every value reaches our own checks
// rather than stopping in Qt's parser: the password rule, the telematics host and port, the archive's URL
// and switch.
#include "archive/ArchiveLocation.h"
#include "settings/AppConfig.h"
#include "telematics/RemoteMonitorThread.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    static const char* const keys[] = {"device/default_password", "telematics/host", "location/source",
                                       "archive/url", "archive/enabled"};
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("quellmark.conf"));
    static const bool named = ::setenv("QUELLMARK_CONFIG", QFile::encodeName(path).constData(), 1) == 0 &&
                              ::unsetenv("QUELLMARK_ARCHIVE") == 0;
    if (!named || !dir.isValid())
        __builtin_trap();

    const QList<QByteArray> values = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    QFile::remove(path);
    {
        QSettings file(path, QSettings::IniFormat);
        for (std::size_t i = 0; i < std::size(keys) && qsizetype(i) < values.size(); ++i)
            file.setValue(QLatin1String(keys[i]), QString::fromUtf8(values[qsizetype(i)]));
    }
    const TAppConfig config = load_app_config();
    if (!is_device_password(config.default_password))
        __builtin_trap(); // a password that breaks the rule never replaces the shipped one
    (void)TWialonEndpoint::parse(config.telematics_host);
    QString error;
    const std::optional<TArchiveLocation> archive = configured_archive(config, &error);
    if (!archive && error.isEmpty())
        __builtin_trap(); // a refusal always says why
    // Options reach libpq as "key=value" pairs that Qt's driver joins with ';': none may carry a password or
    // break out of its pair. (Host, user and database are quoted by the driver itself.)
    if (archive && !archive->options.isEmpty())
        for (const QString& pair : archive->options.split(QLatin1Char(';')))
            if (pair.count(QLatin1Char('=')) != 1 || pair.startsWith(QLatin1String("password=")))
                __builtin_trap();
    return 0;
}
