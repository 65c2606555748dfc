// Commands for trip reports: report, verify.
#include "CommandLine.h"
#include "Commands.h"
#include "TripSource.h"
#include "report/ReportBuilder.h"
#include "report/ValidationKey.h"
#include "settings/AtomicFile.h"
#include "text/FileNames.h"

#include <QFile>
#include <QFileInfo>

namespace qm {

// Writes one trip's PDF report. The trip must exist before anything is built; the file goes
// atomically to --output or to a name made from the report number; the hand-out is recorded with
// the absolute path; and the path is printed.
int command_report(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("report"), QString(),
        QStringLiteral("Writes the PDF report of a trip (the newest unless --trip says), signed with its "
                       "validation key, and prints the file's path."));
    cli.parser.addOption({QStringLiteral("trip"), QStringLiteral("The trip's number, 1 for the oldest."),
                          QStringLiteral("N")});
    cli.parser.addOption(
        {QStringLiteral("variant"),
         QStringLiteral("full (with the chart and every point), no-measures (with the chart) or "
                        "summary."),
         QStringLiteral("VARIANT"), QStringLiteral("full")});
    cli.parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                          QStringLiteral("The file to write; by default the report number and \".pdf\"."),
                          QStringLiteral("FILE")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    // --variant defaults to "full"; any name that report_variant_named does not know is a usage
    // error.
    const auto variant = report_variant_named(cli.parser.value(QStringLiteral("variant")));
    if (!variant)
        return fail(QStringLiteral("report: --variant takes full, no-measures or summary"), kExitUsage);
    std::optional<int> number;
    QString error;
    if (!TTripSource::trip_option(cli.parser.value(QStringLiteral("trip")), number, &error))
        return fail(error, kExitUsage);

    TTripSource source;
    // source.trip is called only to confirm that the trip exists and to fill error if it does not;
    // its pointer is not kept.
    if (!source.open(context, &error) || source.trip(number, &error) == nullptr)
        return fail(error);
    // Without --trip, the last trip is used: with 5 trips n is 5, matching the numbering where 1
    // is the oldest.
    const int n = number.value_or(int(source.device().trips.size()));
    const std::vector<uint8_t> pdf = build_trip_report(source.device(), n, *variant, &error);
    // An empty PDF means the build failed, with the reason in error.
    if (pdf.empty())
        return fail(error);
    QString path = cli.parser.value(QStringLiteral("o"));
    if (path.isEmpty())
        path = safe_file_name(report_number(source.device(), n)) + QStringLiteral(".pdf");
    if (!write_file_atomically(path, pdf, &error))
        return fail(QStringLiteral("%1: %2").arg(path, error));
    // Recorded only after the file is written, so a failed write leaves no record of a handed-out
    // report.
    report_handed_out(source.device(), n, *variant, pdf, QFileInfo(path).absoluteFilePath());
    print(path + QLatin1Char('\n'));
    return kExitOk;
}

// Reads the whole file and hands its bytes to verify_validation_key. Only Valid succeeds, Altered
// gets its own message, and Unsigned or any other result is reported as carrying no key.
int command_verify(TCliContext&, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("verify"), QStringLiteral("FILE"),
        QStringLiteral("Checks a trip report's validation key: succeeds only when the file is exactly "
                       "as it was written."));
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList files = cli.parser.positionalArguments();
    if (files.size() != 1)
        return fail(QStringLiteral("verify: name one report file"), kExitUsage);
    QFile file(files.front());
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray bytes = file.readAll();
    switch (verify_validation_key(
        std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())))) {
    case TValidation::Valid:
        print(QStringLiteral("%1: valid\n").arg(file.fileName()));
        return kExitOk;
    case TValidation::Altered:
        return fail(QStringLiteral("%1: ALTERED: the file is not as it was written").arg(file.fileName()));
    case TValidation::Unsigned:
    default:
        return fail(QStringLiteral("%1: carries no validation key").arg(file.fileName()));
    }
}

} // namespace qm
