// Starting the application as a user's desktop would: the private temporary copy and the instance lock.
#include "app/InstanceCall.h"
#include "app/InstanceLock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Failures show the texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using qm::TInstanceLock;

const QString kProgramName = QFileInfo(QUELLMARK_APP).fileName();

// The processes whose program file lies in a folder (or is the file itself).
std::vector<int> running_from(const QString& where) {
    const QString wanted = QFileInfo(where).canonicalFilePath();
    std::vector<int> found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int id = pid.toInt(&number);
        const QString exe = QFileInfo("/proc/" + pid + "/exe").canonicalFilePath();
        if (number && !wanted.isEmpty() && (exe == wanted || exe.startsWith(wanted + "/")))
            found.push_back(id);
    }
    return found;
}

void signal_running(const QString& where, int signal) {
    for (int pid : running_from(where))
        ::kill(pid, signal);
}

// Generous: under the sanitizers, with other tests running beside, a start or an end takes seconds.
bool wait_until(const std::function<bool()>& condition, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Whether a running instance holds this lock file.
bool lock_held(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return held;
}

QStringList everything_in(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // A runtime folder of the test's own holds the instance lock and the copy's folder.
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("TMPDIR", temp.path());
        environment.insert("XDG_DATA_HOME", data.path()); // the records archive of these runs
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }

    void TearDown() override {
        signal_running(runtime.path(), SIGKILL);
        signal_running(temp.path(), SIGKILL);
    }

    void without_runtime_folder() { environment.remove("XDG_RUNTIME_DIR"); }
    QString temp_lock() const { return temp.filePath(QStringLiteral("Quellmark-%1.lock").arg(::getuid())); }
    QString runtime_lock() const { return runtime.filePath("Quellmark.lock"); }

    // The program's standard error goes to a file: the copy inherits it and goes on writing after the
    // launcher ended, and into a pipe that nobody reads it would block once the pipe is full.
    std::unique_ptr<QProcess> start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(said_file());
        process->start(QStringLiteral(QUELLMARK_APP), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    QString said_file() const { return data.filePath("stderr.txt"); }
    // What the program said on standard error since the file was last emptied.
    QString said() const {
        QFile file(said_file());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // A normal start: the launcher starts the copy and ends; the copy takes the lock.
    void launch(const QString& lock) {
        auto launcher = start({"--simulate", "pair"});
        ASSERT_TRUE(launcher->waitForFinished(10000));
        EXPECT_EQ(launcher->exitCode(), 0);
        ASSERT_TRUE(wait_until([&] { return lock_held(lock); })) << said().toStdString();
    }

    // Ends the copy as logging out does, and waits until it is gone.
    void end_copy(const QString& where, int signal = SIGTERM) {
        signal_running(where, signal);
        EXPECT_TRUE(wait_until([&] { return running_from(where).empty(); }));
    }

    QTemporaryDir runtime;
    QTemporaryDir temp;
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// A second start reaches the running instance, which shows its window, and ends; the lock stays with the
// first.
TEST_F(Startup, SecondStartCallsTheRunningOneAndEnds) {
    auto first = start({"/TEMP", "--simulate", "pair"});
    const QString socket = runtime.filePath("Quellmark.socket");
    ASSERT_TRUE(wait_until([&] { return lock_held(runtime_lock()) && QFileInfo::exists(socket); }));
    auto second = start({"/TEMP", "--simulate", "pair"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(said().contains("did not answer")) << said().toStdString();
    EXPECT_TRUE(lock_held(runtime_lock()));
    first->kill();
    first->waitForFinished();
}

// The call goes only to a socket of the user's own, and only the user's own processes are heard.
TEST(InstanceCall, OnlyTheUsersOwnSocketIsCalled) {
    QTemporaryDir dir;
    const QString path = qm::instance_call_path(dir.filePath("Quellmark.lock"));
    EXPECT_EQ(path, dir.filePath("Quellmark.socket"));
    EXPECT_FALSE(qm::TInstanceCall::ask_to_show(path)) << "nobody listens";

    qm::TInstanceCall call(path);
    ASSERT_TRUE(call.listen()) << call.problem().toStdString();
    int shown = 0;
    QObject::connect(&call, &qm::TInstanceCall::show_requested, [&shown] { ++shown; });
    std::thread caller([&path] { EXPECT_TRUE(qm::TInstanceCall::ask_to_show(path)); });
    EXPECT_TRUE(wait_until([&] {
        QCoreApplication::processEvents();
        return shown == 1;
    }));
    caller.join();

    // Something else at the socket's place is neither called nor replaced.
    QTemporaryDir other;
    const QString planted = other.filePath("Quellmark.socket");
    QFile file(planted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(qm::TInstanceCall::ask_to_show(planted));
    qm::TInstanceCall refused(planted);
    EXPECT_FALSE(refused.listen());
    EXPECT_TRUE(QFileInfo(planted).isFile());
}

TEST_F(Startup, NormalStartRunsFromAPrivateCopy) {
    launch(runtime_lock());
    const QString folder = runtime.filePath("quellmark");
    const QString copy = QDir(folder).filePath(kProgramName);
    EXPECT_EQ(running_from(copy).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 022, 0u);
    // The copy is the running instance: another start finds it and ends.
    auto again = start({"/TEMP"});
    ASSERT_TRUE(again->waitForFinished(5000));
    EXPECT_EQ(again->exitCode(), 0);
    end_copy(folder);
}

TEST_F(Startup, EndingSignalsRemoveTheCopyAsExitDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        launch(runtime_lock());
        end_copy(runtime.filePath("quellmark"), signal);
        EXPECT_EQ(everything_in(runtime.path()), QStringList{});
    }
}

// Exit removes the copy, and the folder only when this run made it; without a runtime folder, the temporary
// folder is left as it was found.
TEST_F(Startup, ExitRemovesExactlyWhatThisRunMade) {
    struct TCase {
        const char* what;
        bool runtime_folder;
        bool folder_there;
    };
    for (const TCase& c :
         {TCase{"runtime folder", true, false}, TCase{"its folder already there", true, true},
          TCase{"no runtime folder", false, false}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir run_folder;
        QTemporaryDir temp_folder;
        environment.insert("TMPDIR", temp_folder.path());
        if (c.runtime_folder)
            environment.insert("XDG_RUNTIME_DIR", run_folder.path());
        else
            environment.remove("XDG_RUNTIME_DIR");
        if (c.folder_there) {
            ASSERT_TRUE(QDir(run_folder.path()).mkdir("quellmark"));
            QFile::setPermissions(run_folder.filePath("quellmark"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile keep(run_folder.filePath("quellmark/keep"));
            ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        }
        const QString lock =
            c.runtime_folder
                ? QDir(run_folder.path()).filePath("Quellmark.lock")
                : QDir(temp_folder.path()).filePath(QStringLiteral("Quellmark-%1.lock").arg(::getuid()));
        launch(lock);
        end_copy(c.runtime_folder ? run_folder.path() : temp_folder.path());
        EXPECT_EQ(everything_in(run_folder.path()),
                  c.folder_there ? (QStringList{"quellmark", "quellmark/keep"}) : QStringList{});
        EXPECT_EQ(everything_in(temp_folder.path()), QStringList{});
    }
}

// Another local user who plants a link at the path the copy had once (a fixed name in the shared temporary
// folder) gets nothing started and nothing written through it.
TEST_F(Startup, ALinkPlantedAtTheOldCopyPathIsNeverStarted) {
    QTemporaryDir elsewhere;
    const QString script = elsewhere.filePath("planted");
    const QString mark = elsewhere.filePath("mark");
    const QByteArray planted = "#!/bin/sh\ntouch '" + QFile::encodeName(mark) + "'\n";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(planted);
    file.close();
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ExeOther | QFileDevice::ReadOther);
    ASSERT_TRUE(QFile::link(script, temp.filePath(kProgramName)));
    for (bool runtime_folder : {true, false}) {
        SCOPED_TRACE(runtime_folder);
        if (!runtime_folder)
            without_runtime_folder();
        launch(runtime_folder ? runtime_lock() : temp_lock());
        end_copy(runtime_folder ? runtime.path() : temp.path());
    }
    EXPECT_FALSE(QFile::exists(mark));
    QFile after(script);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), planted);
    EXPECT_EQ(everything_in(temp.path()), QStringList{kProgramName}); // the link, as it was planted
}

// A lock file the user does not own, or a link at its place, is no lock to trust: the program says so and
// runs all the same.
TEST_F(Startup, ALockThatIsNotTheUsersOwnDoesNotStopTheProgram) {
    without_runtime_folder();
    environment.insert("QUELLMARK_TRAY", "1"); // on with its work, not held by the question about the tray
    struct TCase {
        const char* what;
        std::function<bool()> plant;
    };
    const std::vector<TCase> cases = {
        {"a link",
         [&] {
             return QFile::link(data.filePath("elsewhere"), temp_lock());
         }},
        {"another user's file",
         [&] {
             // Only root can give a file away; elsewhere the case cannot be made.
             QFile file(temp_lock());
             return ::getuid() == 0 && file.open(QIODevice::WriteOnly) &&
                    ::chown(QFile::encodeName(temp_lock()).constData(), 65534, 65534) == 0;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(temp_lock());
        QDir(data.filePath("Quellmark")).removeRecursively();
        if (!c.plant()) {
            std::fprintf(stderr, "skipped: %s cannot be planted by this user\n", c.what);
            continue;
        }
        auto launcher = start({"--simulate", "pair"});
        ASSERT_TRUE(launcher->waitForFinished(10000));
        EXPECT_TRUE(said().contains("running without the single-instance guarantee")) << said().toStdString();
        // Up once its records archive is there: its ending signals are taken by then.
        EXPECT_TRUE(wait_until([&] { return QFile::exists(data.filePath("Quellmark/archive.sqlite")); }));
        end_copy(temp.path());
        EXPECT_FALSE(QFile::exists(data.filePath("elsewhere"))) << "written through the link";
        EXPECT_EQ(everything_in(temp.path()), QStringList{QFileInfo(temp_lock()).fileName()}); // as planted
    }
}

TEST_F(Startup, EachUserHasALockOfTheirOwn) {
    // Without runtime folders, two users' locks in one temporary folder: different files, both held at once.
    const QString first = qm::instance_lock_path(1000, QString(), temp.path());
    const QString second = qm::instance_lock_path(1001, QString(), temp.path());
    EXPECT_NE(first, second);
    TInstanceLock a(first);
    TInstanceLock b(second);
    EXPECT_EQ(a.acquire(), TInstanceLock::TState::Held);
    EXPECT_EQ(b.acquire(), TInstanceLock::TState::Held);
    EXPECT_EQ(TInstanceLock(first).acquire(), TInstanceLock::TState::Busy);
    a.release();
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(qm::instance_lock_path(1000, runtime.path(), temp.path()), runtime_lock());

    // Two users' programs, each with a home and runtime folder of its own, run side by side.
    launch(runtime_lock());
    QTemporaryDir other_home;
    QTemporaryDir other_runtime;
    environment.insert("HOME", other_home.path());
    environment.insert("XDG_RUNTIME_DIR", other_runtime.path());
    launch(other_runtime.filePath("Quellmark.lock"));
    EXPECT_EQ(running_from(runtime.path()).size(), 1u);
    EXPECT_EQ(running_from(other_runtime.path()).size(), 1u);
    end_copy(other_runtime.path());
    end_copy(runtime.path());
}

TEST_F(Startup, WhenNoCopyCanBeMadeItRunsInPlace) {
    // A temporary folder that cannot take a folder: as with one mounted noexec, the program runs where it is.
    without_runtime_folder();
    environment.insert("TMPDIR", data.filePath("not-a-folder"));
    QFile blocker(data.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto launcher = start({"--simulate", "pair"});
    EXPECT_FALSE(launcher->waitForFinished(2000)); // still running: it is the instance
    launcher->terminate();
    ASSERT_TRUE(launcher->waitForFinished(10000));
    EXPECT_EQ(launcher->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(QUELLMARK_APP));
    EXPECT_TRUE(said().contains("running in place")) << said().toStdString();
}

// No display set, or one that does not answer: the launcher says so and ends with 1 before it copies
// anything, so no copy is left behind.
TEST_F(Startup, WithoutADisplayItSaysSoAndLeavesNothing) {
    const struct {
        const char* display; // nullptr: not set
        const char* wayland;
        const char* platform;
        const char* said;
    } cases[] = {
        {nullptr, nullptr, "xcb", "DISPLAY is not set"},
        {nullptr, nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {":4711", nullptr, "xcb", "DISPLAY :4711 does not answer"},
        {":4711", nullptr, nullptr, "DISPLAY :4711 does not answer"},
        {nullptr, "no-such-compositor", nullptr, "WAYLAND_DISPLAY no-such-compositor does not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.wayland ? c.wayland : "-"));
        QFile::remove(said_file());
        for (const auto& [name, value] : {std::pair{"DISPLAY", c.display},
                                          {"WAYLAND_DISPLAY", c.wayland},
                                          {"QT_QPA_PLATFORM", c.platform}})
            if (value != nullptr)
                environment.insert(name, value);
            else
                environment.remove(name);
        auto launcher = start({"--simulate", "pair"});
        ASSERT_TRUE(launcher->waitForFinished(10000));
        EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launcher->exitCode(), 1);
        EXPECT_TRUE(said().startsWith("quellmark: no display")) << said().toStdString();
        EXPECT_TRUE(said().contains(c.said)) << said().toStdString();
        EXPECT_EQ(said().count('\n'), 1);
        EXPECT_TRUE(QDir(temp.path()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(runtime.filePath("quellmark")))
            << everything_in(runtime.path()).join(' ').toStdString();
    }
}

} // namespace
