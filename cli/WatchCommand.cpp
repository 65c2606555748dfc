// A headless station: every logger handed in gets its newest trip's report written, until interrupted.
#include "CommandLine.h"
#include "Commands.h"
#include "LoggerSession.h"
#include "RunUntil.h"
#include "Station.h"
#include "report/ReportBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace qm {

// Checks the options, makes the folder, then runs a TStation until interrupted. Every line, the
// station's included, goes through say and is flushed.
int command_watch(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("watch"), QString(),
        QStringLiteral("Waits for loggers and writes the report of every logger's newest trip into a "
                       "folder, named by report number, with one line per logger. Loggers handed in "
                       "together are read together. Runs until interrupted."));
    cli.parser.addOption(
        {QStringLiteral("out-dir"), QStringLiteral("The folder for the reports."), QStringLiteral("DIR")});
    cli.parser.addOption({QStringLiteral("csv"), QStringLiteral("Write each trip's points as CSV too.")});
    cli.parser.addOption({QStringLiteral("variant"), QStringLiteral("full, no-measures or summary."),
                          QStringLiteral("VARIANT"), QStringLiteral("full")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    // The variant name is checked here, so a wrong one fails before any logger is read.
    const auto variant = report_variant_named(cli.parser.value(QStringLiteral("variant")));
    if (!variant)
        return fail(QStringLiteral("watch: --variant takes full, no-measures or summary"), kExitUsage);
    const QString folder = cli.parser.value(QStringLiteral("out-dir"));
    if (folder.isEmpty())
        return fail(QStringLiteral("watch: --out-dir DIR is required"), kExitUsage);
    // mkpath also makes missing parent folders, and it succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("watch: %1 cannot be made").arg(folder));

    TStation::TOptions options;
    options.out = QDir(folder);
    options.variant = *variant;
    options.csv = cli.parser.isSet(QStringLiteral("csv"));
    options.utc_offset = context.utc_offset;
    options.default_password = context.config.default_password;
    // The station outlives run_until and is destroyed on return. Its destructor stops the channels
    // and waits for the readers and the reports in hand.
    TStation station(open_bus(context), options, say);

    // The announcement is said before start, so it comes before the first logger's line.
    say(QStringLiteral("Watching for loggers; reports go to %1").arg(options.out.absolutePath()));
    station.start();
    run_until({});
    return kExitOk;
}

} // namespace qm
