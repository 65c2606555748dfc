#include "CommandLine.h"

#include "CliContext.h"

namespace qm {

TCommandLine::TCommandLine(const QString& name, const QString& synopsis, const QString& description)
    : name_(name) {
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    if (!synopsis.isEmpty())
        parser.addPositionalArgument(synopsis, QString());
}

bool TCommandLine::parse(const QStringList& arguments, int& status) {
    // The command's own name is not one of its arguments.
    if (!parser.parse(QStringList{QStringLiteral("quellmark-cli")} + arguments.mid(1))) {
        status = fail(QStringLiteral("%1: %2 (see quellmark-cli %1 --help)").arg(name_, parser.errorText()),
                      kExitUsage);
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText().replace(
            QLatin1String("quellmark-cli [options]"),
            QStringLiteral("quellmark-cli [global options] %1 [options]").arg(name_));
        // The usage line shows the arguments whole and the description tells what they are; the parser's
        // own list of them would only repeat the synopsis, cut in the middle of a word when it is long.
        if (const qsizetype arguments_at = help.indexOf(QLatin1String("\nArguments:\n")); arguments_at >= 0)
            help.truncate(arguments_at + 1);
        print(help);
        status = kExitOk;
        return false;
    }
    return true;
}

} // namespace qm
