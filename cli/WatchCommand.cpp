// A headless station: every logger handed in gets its newest trip's report written, until interrupted.
#include "CommandLine.h"
#include "Commands.h"
#include "LoggerSession.h"
#include "text/FileNames.h"
#include "device/DeviceLister.h"
#include "report/ReportBuilder.h"
#include "settings/AtomicFile.h"
#include "text/StringTable.h"
#include "trips/CsvExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace qm {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) {
    g_interrupted = true;
}

void say(const QString& line) {
    print(line + QLatin1Char('\n'));
    std::fflush(stdout);
}

QString who(const TDeviceUSB& device) {
    return QStringLiteral("%1 (%2)").arg(device.serial_text(), QString::fromStdU16String(device.usb_serial));
}

// The report (and CSV) of the newest trip, named by report number; one line either way.
void produce(const TDeviceUSB& device, const QDir& out, int variant, bool csv) {
    const int number = int(device.trips.size());
    if (number == 0) {
        say(QStringLiteral("%1: %2").arg(who(device), TSharedStringTable::text(IDS_93, LANG_ENGLISH)));
        return;
    }
    QString error;
    const std::vector<uint8_t> pdf = build_trip_report(device, number, variant, &error);
    const QString name = safe_file_name(report_number(device, number));
    const QString pdf_path = out.filePath(name + QStringLiteral(".pdf"));
    if (pdf.empty() || !write_file_atomically(pdf_path, pdf, &error)) {
        say(QStringLiteral("%1: the report could not be written: %2").arg(who(device), error));
        return;
    }
    QString line = QStringLiteral("%1: %2").arg(who(device), pdf_path);
    if (csv) {
        const QString csv_path = out.filePath(name + QStringLiteral(".csv"));
        if (write_trip_csv(csv_path, *device.trips.back(), device.utc_offset.count(), &error))
            line += QStringLiteral(" ") + csv_path;
        else
            line += QStringLiteral(" (CSV not written: %1)").arg(error);
    }
    say(line);
}

} // namespace

int command_watch(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("watch"), QString(),
        QStringLiteral("Waits for loggers and writes the report of every logger's newest trip into a "
                       "folder, named by report number, with one line per logger. Runs until "
                       "interrupted."));
    cli.parser.addOption(
        {QStringLiteral("out-dir"), QStringLiteral("The folder for the reports."), QStringLiteral("DIR")});
    cli.parser.addOption({QStringLiteral("csv"), QStringLiteral("Write each trip's points as CSV too.")});
    cli.parser.addOption({QStringLiteral("variant"), QStringLiteral("full, no-measures or summary."),
                          QStringLiteral("VARIANT"), QStringLiteral("full")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const auto variant = report_variant_named(cli.parser.value(QStringLiteral("variant")));
    if (!variant)
        return fail(QStringLiteral("watch: --variant takes full, no-measures or summary"), kExitUsage);
    const QString folder = cli.parser.value(QStringLiteral("out-dir"));
    if (folder.isEmpty())
        return fail(QStringLiteral("watch: --out-dir DIR is required"), kExitUsage);
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("watch: %1 cannot be made").arg(folder));
    const QDir out(folder);
    const bool csv = cli.parser.isSet(QStringLiteral("csv"));

    TDeviceLister::THooks hooks;
    hooks.retry = [](TDeviceUSB&) {
        return false;
    }; // nobody at the dock to ask
    hooks.connected = [&](TDeviceUSB& device) {
        if (context.utc_offset)
            device.utc_offset = std::chrono::seconds(*context.utc_offset);
        produce(device, out, *variant, csv);
    };
    hooks.failed = [](TDeviceUSB& device) {
        say(QStringLiteral("%1: connection error: the logger did not answer").arg(who(device)));
    };
    hooks.removed = [](TDeviceUSB& device) {
        say(QStringLiteral("%1: removed").arg(who(device)));
    };
    TDeviceLister lister(open_bus(context), context.config.default_password, hooks);

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (g_interrupted)
            QCoreApplication::quit();
    });
    poll.start(100);
    say(QStringLiteral("Watching for loggers; reports go to %1").arg(out.absolutePath()));
    lister.start();
    QCoreApplication::exec();
    return kExitOk;
}

} // namespace qm
