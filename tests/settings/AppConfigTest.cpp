// The program's settings file: the archive's keys, and the preferences the program writes.
#include "settings/AppConfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qm {
namespace {

class AppConfig : public ::testing::Test {
protected:
    // Points QUELLMARK_CONFIG at a file in the temporary folder, which starts out missing, so each
    // load and store in a test works on that file alone.
    void SetUp() override { ::setenv("QUELLMARK_CONFIG", QFile::encodeName(path()).constData(), 1); }
    void TearDown() override { ::unsetenv("QUELLMARK_CONFIG"); }
    QString path() const { return dir.filePath("quellmark.conf"); }
    // ASSERT_TRUE in a helper leaves only the helper, not the test, when the file cannot be
    // opened.
    void write(const QByteArray& text) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir dir;
};

TEST_F(AppConfig, ArchiveKeysAreReadAndABadSwitchIsSaid) {
    struct TCase {
        QByteArray text;
        QString url;
        bool enabled;
        bool problem;
    };
    // An empty file gives an empty url and enabled true. "True" is accepted without complaint,
    // while "maybe" keeps enabled true but adds a problem naming archive/enabled.
    const std::vector<TCase> cases = {
        {"", "", true, false},
        {"[archive]\nurl=postgresql://station@db/records\nenabled=false\n", "postgresql://station@db/records",
         false, false},
        {"[archive]\nenabled=True\n", "", true, false},
        {"[archive]\nenabled=maybe\n", "", true, true},
    };
    for (const TCase& c : cases) {
        write(c.text);
        const TAppConfig config = load_app_config();
        EXPECT_EQ(config.archive_url, c.url) << c.text.toStdString();
        EXPECT_EQ(config.archive_enabled, c.enabled) << c.text.toStdString();
        EXPECT_EQ(config.problems.join(' ').contains("archive/enabled"), c.problem) << c.text.toStdString();
    }
}

// Who may sign is the system's to say: a person naming their own group in their own file gains nothing.
TEST_F(AppConfig, TheSigningGroupIsNeverTakenFromAUsersOwnFile) {
    // Loaded before anything is written, so this is what the program gets with no user file.
    const TAppConfig shipped = load_app_config();
    write("[signature]\ngroup=users\nrelease_needs=1\n");
    const TAppConfig config = load_app_config();
    EXPECT_EQ(config.signature_group, shipped.signature_group);
    EXPECT_EQ(config.release_needs, shipped.release_needs);
    EXPECT_TRUE(config.problems.filter(QStringLiteral("[signature] is read only from")).size() == 1)
        << config.problems.join(QLatin1Char('\n')).toStdString();
    // The shipped values are checked only when no system file exists, since such a file would
    // supply its own group and count.
    if (!QFile::exists(QString::fromLatin1(kSystemConfigFile))) {
        EXPECT_EQ(shipped.signature_group, QStringLiteral("quellmark-qa"));
        EXPECT_EQ(shipped.release_needs, 1);
    }
}

TEST_F(AppConfig, APreferenceIsWrittenForTheUserAloneKeepingTheRest) {
    write("[device]\ndefault_password=123456\n");
    // Under a umask of 022 a new file would be 0644, so the 0600 checked below comes from the
    // store itself. The old umask is put back straight after.
    const mode_t before = ::umask(022);
    EXPECT_TRUE(store_user_preference("windows/show_device_windows", "true"));
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(user_preference("windows/show_device_windows"), "true");
    // The device key written before the store survives it.
    EXPECT_EQ(load_app_config().default_password, "123456");
}

} // namespace
} // namespace qm
