/*
 * Round-trips the parameter record through a settings file. write_settings_file stores exactly the
 * to_bytes image, and read_settings_file loads the first 56 bytes. Failures are reported in the
 * status as TooShort, Refused or OpenFailed, with a message where there is something to say. Each
 * test works in its own temporary folder, which goes with the fixture.
 */
#include "settings/SettingsFile.h"

#include "settings/Defaults.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qm {
namespace {

class SettingsFile : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    // EXPECT_TRUE is used rather than ASSERT_TRUE, because ASSERT can only stand in a function
    // that returns void.
    QString write_raw(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static QByteArray bytes_of(const TParameters& p) {
        const TParametersBytes b = to_bytes(p);
        // Wraps the 56-byte record in a QByteArray so it can be compared with what a file holds.
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }

    QTemporaryDir dir_;
};

TEST_F(SettingsFile, WritesExactlyTheRecord) {
    TParameters p = default_parameters();
    p.period = 7;
    ASSERT_TRUE(write_settings_file(path("a.qsb"), p));

    QFile file(path("a.qsb"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes_of(p));

    const TSettingsFileRead read = read_settings_file(path("a.qsb"));
    ASSERT_TRUE(read.loaded());
    EXPECT_EQ(read.parameters, p);
}

TEST_F(SettingsFile, TakesTheFirst56BytesOfALongerFile) {
    TParameters p = default_parameters();
    p.start_delay = 9;
    // One extra byte after the record is ignored.
    const TSettingsFileRead read = read_settings_file(write_raw("long.qsb", bytes_of(p) + '\x42'));
    ASSERT_TRUE(read.loaded());
    EXPECT_EQ(read.parameters, p);
}

TEST_F(SettingsFile, ShortFileLoadsNothingAndSaysNothing) {
    const TSettingsFileRead read =
        read_settings_file(write_raw("short.qsb", bytes_of(default_parameters()).left(55)));
    EXPECT_EQ(read.status, TSettingsFileRead::Status::TooShort);
    EXPECT_TRUE(read.message.isEmpty());
}

TEST_F(SettingsFile, RecordBreakingARangeIsRefusedNamingTheField) {
    TParameters p = default_parameters();
    // Index 7 is out of range for the default zones, so the read refuses the record instead of
    // loading it.
    p.normal_index = 7;
    const TSettingsFileRead read = read_settings_file(write_raw("bad.qsb", bytes_of(p)));
    EXPECT_EQ(read.status, TSettingsFileRead::Status::Refused);
    EXPECT_TRUE(read.message.contains(QLatin1String("normal_index"))) << read.message.toStdString();
}

TEST_F(SettingsFile, MissingFileReportsTheSystemReason) {
    const TSettingsFileRead read = read_settings_file(path("absent.qsb"));
    EXPECT_EQ(read.status, TSettingsFileRead::Status::OpenFailed);
    EXPECT_FALSE(read.message.isEmpty());
}

TEST_F(SettingsFile, WriteIntoAMissingFolderFailsWithTheSystemReason) {
    QString error;
    EXPECT_FALSE(write_settings_file(path("absent/a.qsb"), default_parameters(), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace qm
