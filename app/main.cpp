// quellmark: the tray application.
#include "app/ContactUs.h"
#include "app/DeviceUSBLister.h"
#include "app/DisplayCheck.h"
#include "app/Icons.h"
#include "app/InstanceCall.h"
#include "app/InstanceLock.h"
#include "app/QtTranslations.h"
#include "app/SilverTheme.h"
#include "app/TemporaryCopy.h"
#include "app/UserPrompts.h"
#include "archive/ArchiveLocation.h"
#include "archive/Archivist.h"
#include "device/HidapiBackend.h"
#include "settings/AppConfig.h"
#include "sim/Scenarios.h"
#include "sim/SimClock.h"
#include "telematics/RemoteMonitorThread.h"
#include "text/StringTable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace qm;

// The program runs from a copy in a private temporary folder, started with "/TEMP". When the copy cannot be
// made or started (a temporary folder mounted noexec, say), it runs where it is instead of not at all.
bool relaunch_from_temporary_copy(const QString& program, const QStringList& arguments) {
    QString problem;
    const std::optional<TTemporaryCopy> copy = make_temporary_copy(program, &problem);
    if (!copy) {
        std::fprintf(stderr, "quellmark: running in place: %s\n", problem.toLocal8Bit().constData());
        return false;
    }
    return start_temporary_copy(*copy, arguments);
}

// False when another instance holds the lock. A lock file that is not the user's own is no lock to trust:
// the program says so and runs without the single-instance guarantee rather than not at all.
bool take_instance_lock(TInstanceLock& lock) {
    switch (lock.acquire()) {
    case TInstanceLock::TState::Held:
        return true;
    case TInstanceLock::TState::Busy:
        return false;
    case TInstanceLock::TState::Refused:
    default:
        std::fprintf(stderr, "quellmark: %s; running without the single-instance guarantee\n",
                     lock.problem().toLocal8Bit().constData());
        return true;
    }
}

// Ends the run early through the usual clean-up.
struct TEnd {};

// SIGTERM at logout, SIGINT and SIGHUP end the program as Exit does: through the message loop, so the
// temporary copy and the lock are cleaned up. The handler only writes a byte; the loop does the rest.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_end_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
}

// Taken first thing, so a signal that comes while the program starts waits in the pipe for the loop.
void catch_end_signals() {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // The copy keeps the launcher's standard error, which may be a pipe nobody reads any more: a warning
    // written there must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
}

// Not quit(): that asks every window to close first, and a device window the person opened only hides
// when closed, which would keep the program running.
// An end asked for while the program is still starting (its set-up runs the loop here and there before the
// main loop) would be lost to an exit() that no running loop hears: it is remembered, and the main loop is
// then not entered at all.
bool g_end_requested = false;

void end_application() {
    g_end_requested = true;
    answer_dialogs_as_cancel_from_now();
    QCoreApplication::exit(0);
}

void end_on_signals(QApplication& app) {
    if (g_signal_pipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        while (::read(g_signal_pipe[0], &byte, 1) > 0) {
        }
        end_application();
    });
}

// A second start: the running instance shows its window, and this one ends.
int call_running_instance(int argc, char** argv, const QString& lock_path) {
    QCoreApplication app(argc, argv);
    if (!TInstanceCall::ask_to_show(instance_call_path(lock_path)))
        std::fputs("quellmark: the program already runs and did not answer\n", stderr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace qm;
    // Qt ends the process when its display does not answer, before anything could clean up: so the program
    // asks first, before a copy of it is made.
    if (QString problem; !display_answers(&problem)) {
        std::fprintf(stderr, "quellmark: no display to show its windows on (%s)\n",
                     problem.toLocal8Bit().constData());
        return 1;
    }
    catch_end_signals();
    TInstanceLock lock;
    if (!take_instance_lock(lock))
        return call_running_instance(argc, argv, lock.path());
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool is_copy = !arguments.isEmpty() && arguments.front() == QLatin1String(kRelaunchArgument);
    const TTemporaryCopy made = is_copy ? take_copy_note() : TTemporaryCopy{};
    if (!is_copy) {
        lock.release(); // the copy takes it
        if (relaunch_from_temporary_copy(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                                         arguments))
            return 0;
        if (!take_instance_lock(lock))
            return call_running_instance(argc, argv, lock.path());
    } else {
        arguments.removeFirst();
        // Without a runtime folder Qt makes one of its own in the shared temporary folder and leaves it
        // there; the private folder this run made serves instead, and goes with it at Exit.
        if (made.folder_made && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(made.folder));
    }

    QApplication app(argc, argv);
    end_on_signals(app);
    QApplication::setApplicationName(QStringLiteral("Quellmark2"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(application_icon());
    apply_silver_theme(app);
    TQtTranslations qt_texts;
    language_dispatcher().register_table(&qt_texts);
    try {
        const TAppConfig config = load_app_config();
        if (config.default_password.isEmpty())
            throw std::runtime_error(config.problems.join(QStringLiteral("; ")).toStdString());

        std::shared_ptr<THidBackend> backend;
        const int simulate_at = int(arguments.indexOf(QStringLiteral("--simulate")));
        const QString scenario =
            simulate_at >= 0 ? arguments.value(simulate_at + 1) : qEnvironmentVariable("QUELLMARK_SIMULATE");
        if (!scenario.isEmpty()) {
            auto bus = std::make_shared<TSimBus>();
            const auto steps = scenario_steps(scenario.toStdString(), config.default_password);
            if (steps.empty())
                throw std::runtime_error("no simulated scenario is called " + scenario.toStdString());
            for (const TScenarioStep& step : steps)
                QTimer::singleShot(step.at_ms, [bus, action = step.action] { action(*bus); });
            backend = bus;
            speed_up_clock_from_environment();
        } else {
            backend = std::make_shared<THidapiBackend>();
        }

        // The lister first, then the contacts window, then the shared texts.
        TContactsFrm contacts;
        TDeviceListerUsbFrm lister(backend, config.default_password, &contacts);
        lister.set_location_source(std::make_unique<TLocationSource>(config.location_source));
        const std::optional<TWialonEndpoint> server = TWialonEndpoint::parse(config.telematics_host);
        lister.set_telematics_server(server);
        language_dispatcher().register_table(&shared_strings());
        QObject::connect(&lister, &TDeviceListerUsbFrm::exit_requested, &app, [] { end_application(); });
        QStringList problems = config.problems;
        // A server that cannot be reached as written is said at start, as a password that breaks the rule is.
        if (!config.telematics_host.isEmpty() && !server)
            problems << QStringLiteral(
                            "telematics/host must be HOST or HOST:PORT (port 1..65535), not %1; no "
                            "readings are forwarded")
                            .arg(config.telematics_host);
        QString archive_problem;
        const auto backlog =
            [window = QPointer<TDeviceListerUsbFrm>(&lister)](const TArchiveWriter::TState& state) {
                // Told on the archive's writer thread; the tray is the main thread's, and the application
                // outlives the writer.
                QMetaObject::invokeMethod(
                    qApp,
                    [window, spooled = state.spooled, lost = state.lost, moved = state.spool_moved] {
                        if (!window)
                            return;
                        window->set_archive_backlog(spooled);
                        window->set_archive_trouble(lost, moved);
                    },
                    Qt::QueuedConnection);
            };
        if (!start_archiving(config, QStringLiteral("tray"), backlog, &archive_problem))
            problems << archive_problem;
        if (config.archive_enabled)
            lister.set_archive(configured_archive(config, &archive_problem), config.default_password);
        TSignatureRules signing;
        signing.group = config.signature_group;
        lister.set_signing(signing, config.release_needs);
        // Said once, at start: a settings file that is ignored would otherwise show only as refused logins.
        if (!problems.isEmpty())
            QTimer::singleShot(0, &lister, [&lister, problems] {
                user_prompts().show_error(&lister, problems.join(QLatin1Char('\n')));
            });
        // A second start of the program shows this one's window.
        TInstanceCall call(instance_call_path(lock.path()));
        if (!call.listen())
            std::fprintf(stderr, "quellmark: a second start cannot reach this one: %s\n",
                         call.problem().toLocal8Bit().constData());
        QObject::connect(&call, &TInstanceCall::show_requested, &lister,
                         &TDeviceListerUsbFrm::ShowProgramWindow);
        lister.start();
        if (!g_end_requested)
            QApplication::exec();
        stop_archiving(); // what was read is kept (or spooled) while the windows still stand
        language_dispatcher().unregister_table(&shared_strings());
    } catch (const TEnd&) {
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("Quellmark2"), QString::fromLocal8Bit(error.what()));
    }
    stop_archiving(); // when it ended early
    // The channels were stopped with their devices: let their threads end rather than abandon them.
    pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }, 2000);
    // Forwards still under way get their answer or their time-out; none outlives the program's objects.
    TWialonMonitor::wait_for_all();
    lock.release();
    // Only the temporary copy removes itself, with the folder its launcher made for it: a program started
    // in place with "/TEMP" stays.
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (is_copy && !made.path.isEmpty() && running == QFileInfo(made.path).canonicalFilePath())
        remove_temporary_copy(made);
    return 0; // every path ends with 0, as the launcher always did
}
