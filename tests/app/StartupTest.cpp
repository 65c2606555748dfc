// Starting the application as a user's desktop would.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Sends a signal to every process running the given program file.
void kill_running(const QString& program, int signal = SIGKILL) {
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int id = pid.toInt(&number);
        if (number && QFileInfo("/proc/" + pid + "/exe").canonicalFilePath() == wanted)
            ::kill(id, signal);
    }
}

// Whether a running instance holds the lock in this runtime folder.
bool instance_running(const QString& runtime) {
    const int fd =
        ::open(QDir(runtime).filePath("Quellmark.lock").toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return held;
}

bool wait_for_instance(const QString& runtime) {
    QDeadlineTimer deadline(10000);
    while (!instance_running(runtime)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // A runtime folder of the test's own holds the instance lock; TMPDIR holds the temporary copy.
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("TMPDIR", temp.path());
        environment.insert("XDG_DATA_HOME", runtime.path()); // the records archive of these runs
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(QUELLMARK_APP), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    QTemporaryDir runtime;
    QTemporaryDir temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(Startup, SecondInstanceEndsAtOnce) {
    auto first = start({"/TEMP", "--simulate", "pair"});
    ASSERT_TRUE(wait_for_instance(runtime.path()));
    auto second = start({"/TEMP", "--simulate", "pair"});
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    first->kill();
    first->waitForFinished();
}

TEST_F(Startup, NormalStartRunsFromATemporaryCopy) {
    auto launcher = start({"--simulate", "pair"});
    ASSERT_TRUE(launcher->waitForFinished(10000));
    EXPECT_EQ(launcher->exitCode(), 0);
    const QString copy =
        QFileInfo(temp.path() + "/" + QFileInfo(QUELLMARK_APP).fileName()).absoluteFilePath();
    EXPECT_TRUE(QFile::exists(copy));
    // The copy is the running instance: once it holds the lock, another start finds it and ends.
    ASSERT_TRUE(wait_for_instance(runtime.path()));
    auto again = start({"/TEMP"});
    ASSERT_TRUE(again->waitForFinished(5000));
    EXPECT_EQ(again->exitCode(), 0);
    kill_running(copy);
}

TEST_F(Startup, EndingSignalsRemoveTheCopyAsExitDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        auto launcher = start({"--simulate", "pair"});
        ASSERT_TRUE(launcher->waitForFinished(10000));
        const QString copy =
            QFileInfo(temp.path() + "/" + QFileInfo(QUELLMARK_APP).fileName()).absoluteFilePath();
        ASSERT_TRUE(wait_for_instance(runtime.path()));
        kill_running(copy, signal);
        QDeadlineTimer deadline(10000);
        while ((QFile::exists(copy) || instance_running(runtime.path())) && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_FALSE(instance_running(runtime.path()));
    }
}

TEST_F(Startup, WithoutADisplayItSaysSoAndLeavesNothing) {
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    auto launcher = start({"--simulate", "pair"});
    ASSERT_TRUE(launcher->waitForFinished(10000));
    EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher->exitCode(), 0);
    const QString said = QString::fromLocal8Bit(launcher->readAllStandardError());
    EXPECT_TRUE(said.startsWith("quellmark: no display")) << said.toStdString();
    EXPECT_EQ(said.count('\n'), 1);
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

} // namespace
