// Signing through the system's PAM, run here under pam_wrapper with its pam_matrix module: the password
// file is the test's own, everything else is the real library and the real account of whoever runs this.
#include "archive/Signer.h"

#include "PamWrapper.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qm {
namespace {

// The password that SetUp writes for the current account into the test's own pam_matrix file; the
// first test's wrong cases differ from it by one letter's case, by an extra character, by being
// cut to six bytes, or by being empty.
const QByteArray kSecret = "Kv9-grau-Tanne";

class SignerTest : public ::testing::Test {
protected:
    // The order matters: the account must be known before a password can be written for it. The
    // group is set to the account's own group so that the group check passes unless a test
    // overrides it.
    void SetUp() override {
        ASSERT_TRUE(under_pam_wrapper()) << "main starts the tests under pam_wrapper";
        QString error;
        const auto who = current_signer(&error);
        ASSERT_TRUE(who) << error.toStdString();
        signer = *who;
        ASSERT_TRUE(give_pam_password(dir.path(), signer.user, kSecret));
        rules.group = own_group();
    }

    QTemporaryDir dir;
    TSigner signer;
    TSignatureRules rules;
};

TEST_F(SignerTest, PamAcceptsTheAccountsPasswordAndNothingElse) {
    const struct {
        QByteArray password;
        TPasswordCheck expected;
    } cases[] = {{kSecret, TPasswordCheck::Accepted},
                 {"Kv9-grau-tanne", TPasswordCheck::Refused},
                 {kSecret + "x", TPasswordCheck::Refused},
                 {kSecret.left(6), TPasswordCheck::Refused},
                 {"", TPasswordCheck::Refused}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        // A writable copy is needed because check_password wipes the buffer it is given, which the
        // next check confirms.
        QByteArray password = c.password;
        QString why;
        EXPECT_EQ(check_password(QString::fromLatin1(kSignatureService), signer.user, password, &why),
                  c.expected);
        EXPECT_TRUE(password.isEmpty()) << "the password is wiped once checked";
        // A reason is filled in exactly when the password is not accepted.
        EXPECT_EQ(why.isEmpty(), c.expected == TPasswordCheck::Accepted) << why.toStdString();
    }
    // Someone else's account with this account's password.
    QByteArray password = kSecret;
    QString why;
    // Only "not Accepted" is required here, since an unknown account may yield an outcome other
    // than Refused.
    EXPECT_NE(check_password(QString::fromLatin1(kSignatureService), QStringLiteral("qm-nobody-else"),
                             password, &why),
              TPasswordCheck::Accepted);
}

TEST_F(SignerTest, OnlyTheSigningGroupIsAskedForAPassword) {
    // The first group is one the account does not belong to, and the second group does not exist.
    // Both must be turned away before any password is read.
    const QString foreign = foreign_group(signer);
    if (foreign.isEmpty())
        GTEST_SKIP() << "the account is in every group of this computer";
    for (const QString& group : {foreign, QStringLiteral("qm-no-such-group")}) {
        SCOPED_TRACE(group.toStdString());
        rules.group = group;
        // Counts calls to the password reader; it must stay at zero, which shows the group check
        // comes before asking.
        int asked = 0;
        TSignatureGate gate(rules,
                            [&](QString*) {
                                ++asked;
                                return std::optional<QByteArray>(kSecret);
                            },
                            {});
        EXPECT_FALSE(gate.authenticate(signer));
        EXPECT_EQ(asked, 0);
        ASSERT_EQ(gate.attempts().size(), 1u);
        EXPECT_EQ(gate.attempts()[0].outcome, TSignAttempt::TOutcome::NotInGroup);
        EXPECT_TRUE(gate.attempts()[0].reason.contains(group)) << gate.attempts()[0].reason.toStdString();
    }
}

// With tries 5 and pause 30, the wait callback fires after the third wrong password in a row,
// counting wrong_before. For example, with one wrong password before this run, the pause falls
// after this run's second wrong one, then three more asks use up the five tries.
TEST_F(SignerTest, ThreeWrongPasswordsInARowMakeTheProgramWait) {
    using TOutcome = TSignAttempt::TOutcome;
    rules.tries = 5;
    rules.pause = std::chrono::seconds(30);
    const struct {
        const char* name;
        int wrong_before;
        std::vector<QByteArray> given;
        bool signs;
        QStringList events;
    } cases[] = {
        {"right at once", 0, {kSecret}, true, {"ask"}},
        {"right at the third", 0, {"a", "b", kSecret}, true, {"ask", "ask", "ask"}},
        {"a pause after the third wrong",
         0,
         {"a", "b", "c", kSecret},
         true,
         {"ask", "ask", "ask", "wait 30", "ask"}},
        {"wrong ones counted before this run", 3, {kSecret}, true, {"wait 30", "ask"}},
        {"five wrong: refused",
         1,
         {"a", "b", "c", "d", "e"},
         false,
         {"ask", "ask", "wait 30", "ask", "ask", "ask"}},
        {"no password to read", 0, {}, false, {"ask"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList events;
        std::size_t next = 0;
        TSignatureGate gate(
            rules,
            [&](QString* error) -> std::optional<QByteArray> {
                // Each call records "ask". Once the given passwords run out, the reader reports an
                // error with no password, which the gate records as NoPassword after that single
                // ask.
                events << QStringLiteral("ask");
                if (next == c.given.size()) {
                    *error = QStringLiteral("no password was entered");
                    return std::nullopt;
                }
                return c.given[next++];
            },
            [&](std::chrono::seconds s) { events << QStringLiteral("wait %1").arg(s.count()); });
        EXPECT_EQ(gate.authenticate(signer, c.wrong_before), c.signs);
        EXPECT_EQ(events, c.events);
        const auto& attempts = gate.attempts();
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts.back().outcome,
                  c.signs ? TOutcome::Accepted
                          : (c.given.empty() ? TOutcome::NoPassword : TOutcome::WrongPassword));
        // Every attempt before the last one must be a wrong password.
        for (std::size_t i = 0; i + 1 < attempts.size(); ++i)
            EXPECT_EQ(attempts[i].outcome, TOutcome::WrongPassword);
    }
}

// This returns an empty array if the file cannot be opened, so the later contains checks then pass
// without checking anything.
QByteArray file_bytes(const char* path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This is a global because a QtMessageHandler is a plain function with no context pointer. While
// it is null, the handler drops messages.
QStringList* g_messages = nullptr;
void keep_message(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (g_messages)
        *g_messages << text;
}

// Signing runs with one wrong password and then the right one. Qt messages and standard error are
// captured meanwhile, and the process's command line and environment are read while the gate still
// exists.
TEST_F(SignerTest, ThePasswordIsNeverInArgumentsEnvironmentOrLogs) {
    QStringList messages;
    g_messages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(keep_message);
    // Everything written to standard error while signing goes to a file of ours.
    const QString err_path = dir.filePath(QStringLiteral("stderr"));
    // This keeps the real standard error so it can be restored before any assertion output is
    // written.
    const int saved = ::dup(STDERR_FILENO);
    const int err = ::open(err_path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    ::dup2(err, STDERR_FILENO);

    const QByteArray wrong = "Zz-" + kSecret;
    std::vector<QByteArray> given{wrong, kSecret};
    std::size_t next = 0;
    TSignatureGate gate(rules, [&](QString*) { return std::optional<QByteArray>(given[next++]); }, {});
    const bool signed_in = gate.authenticate(signer);
    // These reads come before stderr is restored, while the process state still reflects the
    // signing.
    const QByteArray cmdline = file_bytes("/proc/self/cmdline");
    const QByteArray environ_now = file_bytes("/proc/self/environ");

    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(err);
    // The handler and stderr are restored first, so failures below reach the real output.
    qInstallMessageHandler(previous);
    g_messages = nullptr;

    EXPECT_TRUE(signed_in);
    QFile written(err_path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray stderr_text = written.readAll();
    for (const QByteArray& secret : {kSecret, wrong}) {
        SCOPED_TRACE(secret.toStdString());
        EXPECT_FALSE(cmdline.contains(secret));
        EXPECT_FALSE(environ_now.contains(secret));
        // PAM_AUTHTOK is checked as a variable through which a password could leak into the
        // environment.
        EXPECT_FALSE(qgetenv("PAM_AUTHTOK").contains(secret));
        EXPECT_FALSE(stderr_text.contains(secret));
        for (const QString& m : messages)
            EXPECT_FALSE(m.toUtf8().contains(secret));
        for (const TSignAttempt& a : gate.attempts())
            EXPECT_FALSE(a.reason.toUtf8().contains(secret));
    }
}

TEST(Signer, TheSignerIsTheAccountThisProgramRunsAs) {
    QString error;
    const auto signer = current_signer(&error);
    ASSERT_TRUE(signer) << error.toStdString();
    EXPECT_EQ(signer->uid, ::getuid());
    EXPECT_FALSE(signer->user.isEmpty());
    // For a group that does not exist, the result is nullopt rather than false, and the error
    // names the group.
    EXPECT_EQ(in_group(*signer, QStringLiteral("qm-no-such-group"), &error), std::nullopt);
    EXPECT_TRUE(error.contains(QStringLiteral("qm-no-such-group")));
}

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    // This runs before gtest and Qt see the arguments. SetUp asserts under_pam_wrapper(), so every
    // fixture test fails if it had no effect.
    qm::run_under_pam_wrapper(argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The archive's SQL drivers are plugins, found through the application.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
