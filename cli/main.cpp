// quellmark-cli: the program's engine without windows, for terminals, scripts and servers.
#include "CliContext.h"
#include "Commands.h"
#include "archive/Archivist.h"
#include "sim/Scenarios.h"
#include "sim/SimClock.h"
#include "text/StringTable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace qm {

// Returns true when the settings do not require a reason or one was given; a reason made only of
// blanks counts as none. Otherwise it reports the usage error itself, so the caller only has to
// return.
bool reason_given(const TCliContext& context) {
    if (!context.config.require_reason || !context.reason.trimmed().isEmpty())
        return true;
    fail(QStringLiteral("a reason for the change is required here ([audit] require_reason): give --reason TEXT"),
         kExitUsage);
    return false;
}

// Every error goes to stderr behind the program name. The given status is returned, so a command
// can end with return fail(...).
int fail(const QString& message, int status) {
    std::fprintf(stderr, "quellmark-cli: %s\n", message.toUtf8().constData());
    return status;
}

// Writes the UTF-8 bytes to stdout exactly as given: no newline is added and nothing is flushed.
void print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// Writes one line and flushes it at once, so a pipe reading a long run such as watch sees each
// line as it is said.
void say(const QString& line) {
    print(line + QLatin1Char('\n'));
    std::fflush(stdout);
}

namespace {

using TCommand = int (*)(TCliContext&, const QStringList&);

// Pairs a command's entry point with its one-line summary for the help text.
struct TCommandEntry {
    TCommand run;
    const char* summary;
};

// The table is built once, on first use. As a map it is ordered by name, and the help lists the
// commands in that order.
const std::map<QString, TCommandEntry>& commands() {
    static const std::map<QString, TCommandEntry> table = {
        {QStringLiteral("list"), {command_list, "list the loggers attached"}},
        {QStringLiteral("info"), {command_info, "print a logger's state"}},
        {QStringLiteral("login"), {command_login, "send a password and tell the mode it gives"}},
        {QStringLiteral("start"), {command_start, "start a trip at a given time"}},
        {QStringLiteral("reset"), {command_reset, "clear the thermo-monitor verdict"}},
        {QStringLiteral("settings"), {command_settings, "show, save or put a logger's settings"}},
        {QStringLiteral("password"), {command_password, "change a logger's password"}},
        {QStringLiteral("text"), {command_text, "read or write the accompanying text"}},
        {QStringLiteral("dump"), {command_dump, "write a logger's information and log to a file"}},
        {QStringLiteral("trips"), {command_trips, "list the trips, or print them as JSON"}},
        {QStringLiteral("csv"), {command_csv, "export a trip's points as CSV"}},
        {QStringLiteral("report"), {command_report, "write a trip's PDF report"}},
        {QStringLiteral("verify"), {command_verify, "check a report's validation key"}},
        {QStringLiteral("radio"),
         {command_radio, "run the radio network of a master logger: listen, report, clone, channel"}},
        {QStringLiteral("watch"),
         {command_watch, "write the report of every logger handed in, until stopped"}},
        {QStringLiteral("archive"),
         {command_archive, "search the records archive: list, show, report, csv, original, status, sync"}},
    };
    return table;
}

QString usage_text(const QCommandLineParser& parser) {
    // Qt's text says [options], but those are the global options here, since each command has its
    // own.
    QString text = parser.helpText();
    text.replace(QLatin1String("[options]"), QLatin1String("[global options]"));
    // Both lists in one column, as wide as the longest name and two blanks: a long scenario name never runs
    // into its text.
    qsizetype width = 0;
    for (const auto& entry : commands())
        width = std::max(width, entry.first.size());
    for (const TScenarioInfo& s : scenarios())
        width = std::max(width, qsizetype(std::strlen(s.name)));
    // If "settings" were the longest name at 8 characters, "csv" would be padded to 8 and followed
    // by two blanks before its text.
    const auto line = [width](const QString& name, const char* what) {
        return QStringLiteral("  %1  %2\n").arg(name.leftJustified(width), QString::fromLatin1(what));
    };
    text += QStringLiteral("\nCommands (each takes --help):\n");
    for (const auto& [name, entry] : commands())
        text += line(name, entry.summary);
    text += QStringLiteral("\nSimulated scenarios:\n");
    for (const TScenarioInfo& s : scenarios())
        text += line(QString::fromLatin1(s.name), s.description);
    return text;
}

// Global options may come after the command too: they are moved in front of it, so that the command's own
// parser sees only its options. Everything after "--" stays where it is.
QStringList hoist_global_options(const QStringList& arguments, const QList<QCommandLineOption>& globals) {
    // Tells whether an argument is one of the global options, either as -x for a one-letter name
    // or as --name, alone or with =value. takes_value is set only when the option takes a value
    // and none came after '=', so the next argument is taken as that value.
    const auto global = [&](const QString& argument, bool* takes_value) {
        for (const QCommandLineOption& option : globals)
            for (const QString& name : option.names()) {
                const QString dashed = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
                if (argument == dashed || argument.startsWith(dashed + QLatin1Char('='))) {
                    *takes_value = !option.valueName().isEmpty() && argument == dashed;
                    return true;
                }
            }
        return false;
    };
    // front starts with the program name and the hoisted options follow it; back keeps the command
    // and its arguments in their order.
    QStringList front{arguments.value(0)};
    QStringList back;
    bool command_seen = false;
    // Given cli csv --trip 2 --lang ru, the result is cli --lang ru csv --trip 2, because --trip
    // is not global and stays with csv.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // From -- onwards nothing is inspected: it and everything after it go to the end
        // unchanged.
        if (argument == QLatin1String("--")) {
            back += arguments.mid(i);
            break;
        }
        bool takes_value = false;
        if (global(argument, &takes_value)) {
            front << argument;
            // A value option at the very end has no value to take, and the parser then reports the
            // missing value.
            if (takes_value && i + 1 < arguments.size())
                front << arguments[++i];
            continue;
        }
        if (!command_seen && argument.startsWith(QLatin1Char('-'))) {
            front << argument; // an unknown option before the command: the parser will say so
            continue;
        }
        // The first argument that is neither global nor a leading option is the command; later
        // dashed arguments belong to it.
        command_seen = true;
        back << argument;
    }
    return front + back;
}

// Accepts an optional sign, one or two hour digits and two minute digits: +05:30 gives 19800
// seconds and -3:00 gives -10800. Hours above 14, minutes above 59 and any other form give
// nullopt.
std::optional<int64_t> parse_utc_offset(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^([+-])?(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch() || m.captured(3).toInt() > 59 || m.captured(2).toInt() > 14)
        return std::nullopt;
    const int64_t seconds = m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60;
    return m.captured(1) == QLatin1String("-") ? -seconds : seconds;
}

// Every read of a logger and every report made goes to the archive, unless it is turned off; commands that
// only look at files or at the archive itself hand it nothing.
void start_archive(const TCliContext& context, const QString& command) {
    // verify and archive read no logger, so they start no archiving.
    if (command == QLatin1String("verify") || command == QLatin1String("archive"))
        return;
    // The origin tells the archive the kind of run: station for watch, radio for radio, and cli
    // for every other command.
    const QString origin = command == QLatin1String("watch")   ? QStringLiteral("station")
                           : command == QLatin1String("radio") ? QStringLiteral("radio")
                                                               : QStringLiteral("cli");
    QString error;
    set_run_reason(context.reason);
    // A failure to start is only a warning; the command still runs, with nothing archived.
    if (!start_archiving(context.config, origin, {}, &error))
        std::fprintf(stderr, "quellmark-cli: warning: nothing is archived: %s\n", error.toUtf8().constData());
}

// Waits for the archive to keep what it was handed, and says when some of it could only be spooled. A
// reading that could be kept nowhere fails the run.
int finish_archive() {
    int status = kExitOk;
    // Nothing is reported when no writer exists, but archiving is stopped either way.
    if (TArchiveWriter* writer = archive_writer()) {
        writer->flush();
        const TArchiveWriter::TState state = writer->state();
        // Spooled and refused items only warn, because they remain in the spool. Only lost
        // readings change the exit status.
        if (state.spooled > 0)
            std::fprintf(stderr,
                         "quellmark-cli: warning: %d readings not yet archived (%s); 'quellmark-cli archive sync' "
                         "writes them\n",
                         state.spooled, state.problem.isEmpty() ? "the archive was not reached"
                                                                : state.problem.toUtf8().constData());
        if (state.refused > 0)
            std::fprintf(
                stderr,
                "quellmark-cli: warning: the archive refused %d items; they are set aside in the spool "
                "('quellmark-cli archive status' lists them)\n",
                state.refused);
        // status becomes whatever fail returns for its default status.
        if (state.lost > 0)
            status = fail(QStringLiteral("%1 readings could be neither archived nor spooled: %2")
                              .arg(state.lost)
                              .arg(state.lost_problem));
    }
    stop_archiving();
    return status;
}

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    using namespace qm;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quellmark-cli"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads and configures temperature loggers and reports their "
                       "trips."));
    // Everything after the command is kept as positional arguments, so the command's own options
    // reach it untouched in rest.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Use simulated loggers instead of the USB bus."),
                                      QStringLiteral("SCENARIO"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The logger to use when several are attached."),
                                    QStringLiteral("PATH-or-SERIAL"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Print every USB report on stderr."));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("Language of the texts: en or ru."),
                                  QStringLiteral("LANG"), QStringLiteral("en"));
    const QCommandLineOption offset(
        QStringLiteral("utc-offset"),
        QStringLiteral("Show times in this offset from UTC instead of the computer's."),
        QStringLiteral("[+-]HH:MM"));
    const QCommandLineOption from_dump(QStringLiteral("from-dump"),
                                       QStringLiteral("Read trips from a file written by 'dump'."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption log_image(
        QStringLiteral("log-image"), QStringLiteral("Read trips from a raw log image, identity block first."),
        QStringLiteral("FILE"));
    const QCommandLineOption password_fd(
        QStringLiteral("password-fd"),
        QStringLiteral("Read passwords from this file descriptor, one per line."), QStringLiteral("N"));
    const QCommandLineOption reason(QStringLiteral("reason"),
                                    QStringLiteral("Why this change is made to the logger, for the audit trail."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption no_archive(QStringLiteral("no-archive"),
                                        QStringLiteral("Keep nothing of this run in the records archive."));
    // help is added here but not hoisted, so a --help given after the command belongs to that
    // command's parser.
    parser.addOptions(
        {help, simulate, device, trace, lang, offset, from_dump, log_image, password_fd, reason, no_archive});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do; see below."));

    // The parser works on the hoisted list, so a global option given after the command is still
    // seen here.
    if (!parser.parse(
            hoist_global_options(QCoreApplication::arguments(),
                                 {simulate, device, trace, lang, offset, from_dump, log_image, password_fd,
                                  reason, no_archive})))
        return fail(parser.errorText(), kExitUsage);
    const QStringList rest = parser.positionalArguments();
    // With no command, the usage is printed and the run fails with the usage status; --help prints
    // the usage and succeeds.
    if (parser.isSet(help) || rest.isEmpty()) {
        print(usage_text(parser));
        return rest.isEmpty() && !parser.isSet(help) ? kExitUsage : kExitOk;
    }

    TCliContext context;
    context.config = load_app_config();
    // A user's file that says nothing usable is worth a word: otherwise only a refused login shows it.
    for (const QString& problem : context.config.problems)
        std::fprintf(stderr, "quellmark-cli: warning: %s\n", problem.toUtf8().constData());
    // The run stops when there is no default password, listing the settings' problems joined by
    // semicolons.
    if (context.config.default_password.isEmpty())
        return fail(QStringLiteral("no default device password in the settings: %1")
                        .arg(context.config.problems.join(QStringLiteral("; "))));
    // --simulate takes precedence over QUELLMARK_SIMULATE, and an empty result means the USB bus
    // is used.
    context.simulate =
        parser.isSet(simulate) ? parser.value(simulate) : qEnvironmentVariable("QUELLMARK_SIMULATE");
    if (!context.simulate.isEmpty()) {
        // A name is known when it is a listed scenario or when rack_size accepts it.
        bool known = false;
        for (const TScenarioInfo& s : scenarios())
            known = known || context.simulate == QLatin1String(s.name);
        known = known || rack_size(context.simulate.toStdString()).has_value();
        if (!known)
            return fail(QStringLiteral("no simulated scenario is called %1").arg(context.simulate),
                        kExitUsage);
        // The clock is sped up from the environment only for a simulated run.
        speed_up_clock_from_environment();
    }
    context.device = parser.value(device);
    context.reason = parser.value(reason);
    context.trace = parser.isSet(trace);
    context.from_dump = parser.value(from_dump);
    context.log_image = parser.value(log_image);
    // Both name a source of trips, and TTripSource would read only the dump.
    if (!context.from_dump.isEmpty() && !context.log_image.isEmpty())
        return fail(QStringLiteral("--from-dump and --log-image exclude each other"), kExitUsage);

    const QString language = parser.value(lang);
    if (language != QLatin1String("en") && language != QLatin1String("ru"))
        return fail(QStringLiteral("--lang takes en or ru"), kExitUsage);
    // Any value other than en or ru was refused above, so this only picks between the two.
    context.language = language == QLatin1String("ru") ? LANG_RUSSIAN : LANG_ENGLISH;
    if (parser.isSet(offset)) {
        context.utc_offset = parse_utc_offset(parser.value(offset));
        if (!context.utc_offset)
            return fail(QStringLiteral("--utc-offset takes [+-]HH:MM, not %1").arg(parser.value(offset)),
                        kExitUsage);
    }
    if (parser.isSet(password_fd)) {
        bool ok = false;
        // The descriptor must be a non-negative integer; whether it is actually open is not
        // checked here.
        context.password_fd = parser.value(password_fd).toInt(&ok);
        if (!ok || context.password_fd < 0)
            return fail(QStringLiteral("--password-fd takes a file descriptor number"), kExitUsage);
    }

    // The shared strings are served in the chosen language for the whole command. They are
    // unregistered only after the command and the archive have finished.
    TLangDispatcher dispatcher;
    dispatcher.register_table(&shared_strings());
    dispatcher.set_active_language(context.language);

    // The first positional argument names the command, and the command receives the whole list,
    // its own name included.
    const auto command = commands().find(rest.front());
    if (command == commands().end())
        return fail(QStringLiteral("no command is called %1 (see quellmark-cli --help)").arg(rest.front()),
                    kExitUsage);
    // A run on files (a dump, a log image) reads no logger: there is nothing new to keep.
    if (!parser.isSet(no_archive) && context.from_dump.isEmpty() && context.log_image.isEmpty())
        start_archive(context, rest.front());
    int status = command->second.run(context, rest);
    // An archive failure only replaces a successful status; a failing command keeps its own
    // status.
    if (const int archived = finish_archive(); archived != kExitOk && status == kExitOk)
        status = archived;
    dispatcher.unregister_table(&shared_strings());
    return status;
}
