// Signing a quality decision from the command line through the real PAM library: pam_wrapper points PAM at a
// service of the test's own whose pam_matrix module checks a password file the test writes, and nss_wrapper
// makes the account running the tests "alice", a member of the shipped signing group.
#include "CliRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace qm {
namespace {

const QByteArray kSecret = "Nord-Licht-7731";

class SignCli : public Cli {
protected:
    void SetUp() override {
        QDir(dir.path()).mkdir("pam.d");
        const QByteArray module = QM_PAM_MATRIX_MODULE;
        write("pam.d/quellmark", "auth required " + module + "\naccount required " + module + "\n");
        write("pam.d/other", "auth required " + module + "\naccount required " + module +
                                 "\npassword required " + module + "\nsession required " + module + "\n");
        write("passdb", "alice:" + kSecret + ":quellmark\n");
        // The account running the tests, whoever it is, is alice to the program.
        write("passwd", QStringLiteral("alice:x:%1:%2:Alice Example,,,:%3:/bin/sh\n")
                            .arg(::getuid())
                            .arg(::getgid())
                            .arg(dir.path())
                            .toUtf8());
        in_signing_group(true);
        extra_environment = {
            {"LD_PRELOAD", QStringLiteral(QM_PAM_WRAPPER_LIBRARY ":" QM_NSS_WRAPPER_LIBRARY)},
            {"PAM_WRAPPER", "1"},
            {"PAM_WRAPPER_SERVICE_DIR", dir.filePath("pam.d")},
            {"PAM_WRAPPER_DISABLE_DEEPBIND", "1"},
            {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
            {"PAM_MATRIX_PASSWD", dir.filePath("passdb")},
            {"NSS_WRAPPER_PASSWD", dir.filePath("passwd")},
            {"NSS_WRAPPER_GROUP", dir.filePath("group")},
            {"ASAN_OPTIONS", "detect_stack_use_after_return=1:verify_asan_link_order=0"},
        };
        // The demo logger's three trips in a shipment of a product whose freeze band allows nothing.
        ASSERT_EQ(run({"--simulate", "demo", "report"}).status, 0);
        ASSERT_EQ(
            run({"--reason", "SR-114", "archive", "product", "add", "vaccine-a", "--label", "2:8", "--band",
                 "8:25:72h:SR-114", "--band", "25::0", "--band", ":2:0", "--reference", "SR-114"})
                .status,
            0);
        ASSERT_EQ(run({"archive", "shipment", "new", "WB-1", "--product", "vaccine-a"}).status, 0);
        ASSERT_EQ(run({"archive", "shipment", "add", "WB-1", "1", "2", "3"}).status, 0);
    }

    void write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void in_signing_group(bool member) {
        write("group", QStringLiteral("users:x:%1:\nquellmark-qa:x:%2:%3\n")
                           .arg(::getgid())
                           .arg(::getgid() + 4242)
                           .arg(member ? "alice" : "")
                           .toUtf8());
    }

    TRun sign(const QStringList& arguments, const QByteArray& passwords) {
        const TRun done = run(QStringList{"archive", "sign", "WB-1"} + arguments, passwords);
        runs.push_back(done);
        return done;
    }

    std::vector<QJsonObject> audit(const QString& action) {
        std::vector<QJsonObject> out;
        for (const QString& line :
             run({"archive", "audit", "--all", "--json"}).out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value("action").toString() == action)
                out.push_back(o);
        }
        return out;
    }

    std::vector<TRun> runs;
};

TEST_F(SignCli, SignsAsTheAccountWithItsPasswordAndTheCertificateVerifies) {
    const QStringList quarantine{"--decision", "quarantined", "--meaning", "Held for stability assessment"};
    // A password on the command line is refused outright, and not repeated.
    for (const QString& option : {QStringLiteral("--password=") + kSecret, QStringLiteral("--password")}) {
        const TRun refused =
            run(QStringList{"archive", "sign", "WB-1"} + quarantine + QStringList{option, kSecret});
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.err.contains("never given on the command line")) << refused.err.toStdString();
        EXPECT_FALSE(refused.err.contains(kSecret));
    }
    // The release of an exceeded budget needs a comment: said before any password is read.
    const TRun no_comment = sign({"--decision", "released", "--meaning", "Approved"}, kSecret + "\n");
    EXPECT_EQ(no_comment.status, 1);
    EXPECT_TRUE(no_comment.err.contains("releasing it needs a comment")) << no_comment.err.toStdString();

    const TRun wrong = sign(quarantine, "Nord-Licht-7732\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.contains("the password is wrong")) << wrong.err.toStdString();
    const TRun quarantined = sign(quarantine, kSecret + "\n");
    ASSERT_EQ(quarantined.status, 0) << quarantined.err.toStdString();
    EXPECT_EQ(quarantined.out, "signed: WB-1 quarantined by Alice Example (alice)\nquarantined by alice\n");
    const TRun released = sign({"--decision", "released", "--meaning", "Reviewed and approved for release",
                                "--comment", "Freeze assessed under SR-114 annex B"},
                               kSecret + "\n");
    ASSERT_EQ(released.status, 0) << released.err.toStdString();
    EXPECT_TRUE(released.out.endsWith("released by alice\n")) << released.out.toStdString();

    // The wrong password, then the end of the input where the next one was asked.
    QStringList refusals;
    for (const QJsonObject& e : audit("signature refused"))
        refusals.prepend(e.value("field").toString());
    EXPECT_EQ(refusals, (QStringList{"wrong password", "no password"}));
    ASSERT_EQ(audit("signature").size(), 2u);
    EXPECT_EQ(audit("signature")[0].value("user").toString(), "alice");

    const TRun show = run({"archive", "shipment", "show", "WB-1"});
    EXPECT_TRUE(show.out.contains(
        "  trip 2: 0042 #2, 2026-03-04T06:00:00Z .. 2026-03-04T13:58:00Z (7 h 58 min), violated\n"))
        << show.out.toStdString();
    EXPECT_TRUE(show.out.contains("band ..2 °C: used 1 h 30 min of 0 s, left -1 h 30 min"))
        << show.out.toStdString();
    EXPECT_TRUE(show.out.contains(": quarantined by Alice Example (alice), local "))
        << show.out.toStdString();
    EXPECT_TRUE(show.out.contains("comment \"Freeze assessed under SR-114 annex B\""))
        << show.out.toStdString();
    EXPECT_TRUE(show.out.endsWith("  decision: released by alice\n")) << show.out.toStdString();
    EXPECT_EQ(run({"archive", "shipment", "list", "--open"}).out, "");
    EXPECT_TRUE(run({"archive", "shipment", "list", "--decided"}).out.contains("WB-1"));

    const TRun certificate = run({"archive", "certificate", "WB-1", "-o", "WB-1.pdf"});
    ASSERT_EQ(certificate.status, 0) << certificate.err.toStdString();
    const TRun checked = run({"verify", dir.filePath("WB-1.pdf")});
    EXPECT_EQ(checked.status, 0) << checked.err.toStdString();
    EXPECT_TRUE(checked.out.contains("valid")) << checked.out.toStdString();
    const TRun verified = run({"archive", "verify"});
    EXPECT_EQ(verified.status, 0) << verified.err.toStdString();

    // Neither password given, right or wrong, is anywhere the program wrote: its output, the trail, the
    // archive's files.
    QByteArray everything = run({"archive", "audit", "--all", "--json"}).out.toUtf8();
    for (const QString& file : QDir(dir.filePath("data/Quellmark")).entryList(QDir::Files)) {
        QFile kept(dir.filePath("data/Quellmark/" + file));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        everything += kept.readAll();
    }
    for (const TRun& r : runs)
        everything += r.out.toUtf8() + r.err.toUtf8();
    ASSERT_GT(everything.size(), 4096);
    for (const QByteArray& password : {kSecret, QByteArray("Nord-Licht-7732")})
        EXPECT_FALSE(everything.contains(password)) << password.toStdString();
}

TEST_F(SignCli, APersonOutsideTheSigningGroupIsRefusedBeforeAPasswordIsAsked) {
    in_signing_group(false);
    // No password to read at all: asked, it would be refused for want of one.
    const TRun refused = sign({"--decision", "quarantined", "--meaning", "Held"}, QByteArray(""));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("alice is not in the signing group \"quellmark-qa\""))
        << refused.err.toStdString();
    const auto refusals = audit("signature refused");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].value("field").toString(), "not in the signing group");
    EXPECT_EQ(refusals[0].value("serial").toString(), "WB-1");
    EXPECT_TRUE(audit("signature").empty());
}

TEST_F(SignCli, ASignatureIsRefusedWhenTheShipmentIsNoLongerWhatWasShown) {
    const QString shown =
        QJsonDocument::fromJson(run({"archive", "shipment", "show", "WB-1", "--json"}).out.toUtf8())
            .object()
            .value("evidence_sha256")
            .toString();
    ASSERT_EQ(shown.size(), 64);
    // Another station takes a trip out after the person looked and before they sign.
    ASSERT_EQ(run({"archive", "shipment", "remove", "WB-1", "3"}).status, 0);
    const QStringList quarantine{"--decision", "quarantined", "--meaning", "Held"};
    const TRun refused = sign(quarantine + QStringList{"--evidence", shown}, kSecret + "\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("shipment WB-1 changed after it was shown; look at it again"))
        << refused.err.toStdString();
    EXPECT_TRUE(audit("signature").empty());
    EXPECT_TRUE(audit("signature refused").empty()); // refused before any password was read

    // Shown again, in words: the digest named there signs; without one, what is signed is shown first.
    const TRun show = run({"archive", "shipment", "show", "WB-1"});
    const qsizetype at = show.out.indexOf("  evidence SHA-256 ");
    ASSERT_GE(at, 0) << show.out.toStdString();
    const QString now = show.out.mid(at + 19, 64);
    EXPECT_NE(now, shown);
    const TRun named = sign(quarantine + QStringList{"--evidence", now}, kSecret + "\n");
    EXPECT_EQ(named.status, 0) << named.err.toStdString();
    const TRun plain = sign(quarantine, kSecret + "\n");
    EXPECT_EQ(plain.status, 0) << plain.err.toStdString();
    EXPECT_TRUE(
        plain.err.contains("Signing shipment WB-1 as quarantined: product vaccine-a version 1, trips 1 "
                           "(0042 #1), 2 (0042 #2); evidence SHA-256 " +
                           now))
        << plain.err.toStdString();
    EXPECT_EQ(audit("signature").size(), 2u);
}

TEST_F(SignCli, APasswordDescriptorThatIsNoPasswordFailsBeforeThePasswordCheck) {
    // A terminal behind the descriptor with the right password typed on it already (echo off here, so that
    // the test's own typing shows nothing): a program that read it there would sign.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0);
    termios quiet{};
    ASSERT_EQ(::tcgetattr(screen, &quiet), 0);
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ASSERT_EQ(::tcsetattr(screen, TCSANOW, &quiet), 0);
    ASSERT_EQ(::write(terminal, kSecret.constData(), size_t(kSecret.size())), kSecret.size());
    ASSERT_EQ(::write(terminal, "\n", 1), 1);
    const int closed = 987;
    ASSERT_EQ(::fcntl(closed, F_GETFD), -1);

    struct TCase {
        const char* what;
        int fd; // -1: the test's pipe
        QByteArray input;
        const char* said;
    };
    const TCase cases[] = {
        {"the right password, then a NUL byte and more", -1, kSecret + QByteArray(1, '\0') + "-tail\n",
         "the password read holds a NUL byte"},
        {"a megabyte without a line's end", -1, QByteArray(1 << 20, 'x'),
         "the password read is longer than 511 bytes"},
        {"a terminal", screen, {}, "is a terminal, which would show the password as it is typed"},
        {"a closed descriptor", closed, {}, "no password to read from file descriptor"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList arguments{"--decision", "quarantined", "--meaning", "Held"};
        const TRun refused =
            c.fd < 0
                ? sign(arguments, c.input)
                : run(QStringList{QStringLiteral("--password-fd=%1").arg(c.fd), "archive", "sign", "WB-1"} +
                      arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err.contains(c.said)) << refused.err.toStdString();
    }
    // Nothing was signed, and nothing reached the password check.
    EXPECT_TRUE(audit("signature").empty());
    for (const QJsonObject& e : audit("signature refused"))
        EXPECT_EQ(e.value("field").toString(), "no password");
    ::close(screen);
    ::close(terminal);
}

} // namespace
} // namespace qm
