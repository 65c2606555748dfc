// The radio network of a master logger from the command line: hear it, fetch a logger's report, clone
// the master into an idle logger, set the channel.
#include "CommandLine.h"
#include "Commands.h"
#include "LoggerSession.h"
#include "RunUntil.h"
#include "TripJson.h"
#include "device/Clock.h"
#include "radio/RadioLogic.h"
#include "telematics/RemoteMonitorThread.h"
#include "text/Formats.h"
#include "trips/TripTexts.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace qm {
namespace {

// Compact form keeps each event's JSON on a single line, as --json promises one object per line.
void say_json(const QJsonObject& object) {
    say(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Takes exactly four characters and leaves the rest of the check to valid_logger_name; "AB1" or
// "AB123" is refused before that check is reached.
std::optional<TRadioName> logger_name(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (text.size() != 4 || bytes.size() != 4)
        return std::nullopt;
    TRadioName name{bytes[0], bytes[1], bytes[2], bytes[3]};
    return valid_logger_name(name) ? std::optional(name) : std::nullopt;
}

// Prints what the network does, and knows when the command has what it came for.
class TRadioConsole : public TRadioObserver {
public:
    // The engine calls this observer for each radio event; command_radio fills the public fields
    // below before the run and afterwards reads done, status and the forward counts to choose the
    // exit code.
    TRadioConsole(const TDeviceUSB& master, bool json)
        : master_(master)
        , json_(json) {}

    bool listening = false;           // every ping, period end and hop is printed
    std::vector<TRadioName> wanted;   // the loggers whose reports are asked for
    std::vector<TRadioName> answered; // reported, or refused as idle
    // Set by answer once every wanted logger has answered, or by Broadcast when an offered clone
    // ends; the run_until predicate stops on it.
    bool done = false;
    // Becomes kExitFailed when a wanted logger is idle or a clone does not come through whole;
    // command_radio returns it as the exit code.
    int status = kExitOk;

    bool is_wanted(const TRadioName& name) const {
        return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    }
    bool is_answered(const TRadioName& name) const {
        return std::find(answered.begin(), answered.end(), name) != answered.end();
    }
    // The loggers still waited for, for the message that says so.
    QStringList waiting() const {
        // Names come in the order they were given on the command line, minus those already
        // answered.
        QStringList names;
        for (const TRadioName& name : wanted)
            if (!is_answered(name))
                names << QString::fromLatin1(name.data(), 4);
        return names;
    }

    // The ping is printed and its samples forwarded before any report check can return, so listen
    // and --forward see every ping of every logger, wanted or not. The report_requested flag means
    // a wanted logger is asked once, not at each ping.
    void PingReceived(TDeviceRadio& sender, const TPing& ping) override {
        if (listening)
            print_ping(sender, ping);
        if (!ping.beacon)
            forward(sender);
        if (!is_wanted(sender.name()) || is_answered(sender.name()) || sender.report_requested())
            return;
        if (ping.beacon) {
            // An idle logger has no run: nothing will ever come, so it is refused now.
            fail(QStringLiteral("%1 is idle: it has no trip to report").arg(sender.name_text()));
            // A refused logger still counts as answered, so the run can finish with the others
            // while the exit status stays failed.
            status = kExitFailed;
            answer(sender.name());
            return;
        }
        if (!json_)
            say(QStringLiteral("%1 heard; asking for its report").arg(sender.name_text()));
        // Only the flag is set here; while it is set, later pings of this logger return at the
        // check above.
        sender.set_report_requested(true);
    }

    // Callers add only names that are wanted and not yet answered, so the counts meet only when
    // every wanted name is in: with wanted A and B, answering A gives 1 of 2, and answering B
    // gives 2 of 2 and done.
    void answer(const TRadioName& name) {
        answered.push_back(name);
        done = answered.size() >= wanted.size();
    }

    void WakeupPeriodExpired(uint8_t pings) override {
        if (!listening)
            return;
        if (json_)
            say_json({{"event", "period_end"}, {"pings", int(pings)}});
        else
            say(QStringLiteral("wake-up period ended: %1 logger(s) answered").arg(pings));
    }

    void FhssStarted() override { hop_event("hop_run_started", QStringLiteral("frequency adjust started")); }
    void FhssHop() override { hop_event("hop", QStringLiteral("frequency hop")); }
    void FhssStopped() override { hop_event("hop_run_ended", QStringLiteral("frequency adjust ended")); }

    // Reports from loggers not asked for, or already answered, are ignored. The text form is one
    // line for the last entry of trips together with the trip count; JSON goes through
    // print_sender_trips_json with the logger's name.
    void ReportReceived(TDeviceRadio& logger) override {
        if (!is_wanted(logger.name()) || is_answered(logger.name()))
            return;
        if (json_) {
            print_sender_trips_json(logger, logger.name_text());
        } else {
            const int n = int(logger.trips.size());
            say(logger.name_text() + QStringLiteral(": ") +
                trip_selector_text(*logger.trips.back(), n, logger.utc_offset.count()));
        }
        answer(logger.name());
    }

    // std::exchange returns the flag's old value and sets it in one step: the first call of a
    // transfer prints the start, and each later call before Broadcast clears the flag prints a
    // restart.
    void MasterClone() override {
        // Within one transfer a second opening is the copy starting over from its first block.
        if (std::exchange(clone_open_, true)) {
            if (json_)
                say_json({{"event", "clone_restarted"}});
            else
                say(QStringLiteral("clone: starting over from the first block"));
            return;
        }
        // The engine may have no current logger, and then the target shows as "?".
        TDeviceRadio* target = engine->current_logger();
        const QString copy = target ? target->name_text() : QStringLiteral("?");
        if (json_)
            say_json({{"event", "clone_started"}, {"master", master_.serial_text()}, {"target", copy}});
        else
            say(QStringLiteral("cloning %1 into %2").arg(master_.serial_text(), copy));
    }

    void CloneProgress(float progress) override {
        // Rounds to the nearest percent: progress 0.456 gives 45.6 + 0.5 = 46.1, printed as 46.
        const int percent = int(progress * 100.0f + 0.5f);
        if (json_)
            say_json({{"event", "clone_progress"}, {"percent", percent}});
        else
            say(QStringLiteral("clone: %1 %").arg(percent));
    }

    // A broadcast closes any open transfer, so clone_open_ is cleared even when no clone was
    // offered. With a clone offered, the copy counts as whole only when the engine's progress is
    // exactly 1.0; either way the run ends here, failing when the copy was partial.
    void Broadcast() override {
        clone_open_ = false;
        if (!cloning)
            return;
        const bool whole = engine->clone_progress() == 1.0f;
        if (json_)
            say_json({{"event", whole ? "clone_done" : "clone_failed"}});
        else
            say(whole
                    ? QStringLiteral("clone done: every block acknowledged")
                    : QStringLiteral(
                          "clone failed: the copy did not come through whole; the logger stays idle, retry"));
        if (!whole)
            status = kExitFailed;
        done = true;
    }

    // Set by command_radio before the engine starts; used to name the clone target and to judge a
    // finished clone.
    TRadioLogic* engine = nullptr;
    bool cloning = false;
    // Set only for listen with --forward. forwards_made counts each forward that got an outcome
    // and forwards_sent those that were sent; command_radio fails a run where none was sent.
    std::optional<TWialonEndpoint> forward_to;
    int forwards_made = 0;
    int forwards_sent = 0;
    // The position source, set only with --forward; while it is null, forwards go without a fix.
    TLocationSource* location = nullptr;

private:
    // The newest sample of a ping that brought new ones goes to the server; a ping whose samples were all
    // heard before sends nothing, so the server never gets one reading twice.
    void forward(TDeviceRadio& sender) {
        // Only the first entry of points_to_plot is sent, with a position read for the master's
        // period when a location source is set. The list is cleared whether or not anything was
        // sent.
        if (forward_to && !sender.points_to_plot.empty()) {
            const auto fix = location ? location->read(master_.settings.period) : std::nullopt;
            TWialonMonitor::start(radio_reading(sender, sender.points_to_plot.front(), fix), *forward_to,
                                  &forwards_, [this](TWialonMonitor& monitor) { print_forward(monitor); });
        }
        sender.points_to_plot.clear(); // nothing draws them here
    }

    void print_forward(const TWialonMonitor& monitor) {
        // The outcome's numeric value picks the word, 0 meaning sent; a success is recognised by
        // the pointer being the table's first entry.
        static const char* const kWords[] = {"sent", "refused", "no answer"};
        const char* word = kWords[int(monitor.outcome())];
        ++forwards_made;
        if (word == kWords[0])
            ++forwards_sent;
        if (json_)
            say_json({{"event", "forward"}, {"sender", monitor.name()}, {"outcome", word}});
        else
            say(QStringLiteral("forward %1: %2").arg(monitor.name(), QLatin1String(word)));
    }

    void hop_event(const char* event, const QString& text) {
        if (!listening)
            return;
        if (json_)
            say_json({{"event", event}});
        else
            say(text);
    }

    // Every ping; of its samples, the text shows the readings it added (each reading once), the JSON all it
    // carried and, apart, the ones kept.
    void print_ping(const TDeviceRadio& sender, const TPing& ping) {
        // shown_points_ keeps, per logger, how many of its points were printed, and min keeps the
        // range valid if the list got shorter. With 5 shown and 8 points now, indices 5 to 7 are
        // printed and 8 is stored; with 5 shown and 3 points, nothing is printed and 3 is stored.
        std::size_t& shown = shown_points_[&sender];
        const std::size_t from = std::min(shown, sender.points.size());
        shown = sender.points.size();
        if (json_) {
            QJsonArray samples;
            for (const TRadioSample& s : ping.samples)
                samples.append(QJsonArray{qint64(s.time), double(s.celsius)});
            QJsonArray fresh;
            for (std::size_t i = from; i < sender.points.size(); ++i)
                fresh.append(QJsonArray{qint64(sender.points[i].time), double(sender.points[i].temperature)});
            // Beacons carry no sample arrays; pings carry every sample of the ping and, apart, the
            // points added since the last print.
            QJsonObject object{{"event", ping.beacon ? "beacon" : "ping"},
                               {"sender", sender.name_text()},
                               {"monitor_state", int(ping.monitor_state)},
                               {"monitor", monitor_state_text(ping.monitor_state)}};
            if (!ping.beacon) {
                object.insert("samples", samples);
                object.insert("new_samples", fresh);
            }
            say_json(object);
            return;
        }
        // "ping  " is padded to the six letters of "beacon" so the names line up in one column.
        QString line = QStringLiteral("%1 %2 %3")
                           .arg(ping.beacon ? QStringLiteral("beacon") : QStringLiteral("ping  "),
                                sender.name_text(), monitor_state_text(ping.monitor_state));
        if (!ping.beacon) {
            QStringList readings;
            // Each new point as its local time by the master's clock and its temperature to two
            // decimals; when there is none, the line ends in "nothing new".
            for (std::size_t i = from; i < sender.points.size(); ++i)
                readings << QStringLiteral("%1 %2").arg(
                    clock_time(master_.local_time(sender.points[i].time)),
                    QString::number(double(sender.points[i].temperature), 'f', 2));
            line += readings.isEmpty()
                        ? QStringLiteral(": nothing new")
                        : QStringLiteral(": ") + readings.join(QStringLiteral(", ")) + QStringLiteral(" °C");
        }
        say(line);
    }

    const TDeviceUSB& master_;
    const bool json_;
    bool clone_open_ = false;                                 // a clone transfer has opened and not yet ended
    QObject forwards_;                                        // where the forwards' outcomes are told
    std::map<const TDeviceRadio*, std::size_t> shown_points_; // each logger's points already printed
};

// The master, connected and read: its settings give the network's wake-up period.
bool open_master(TLoggerSession& session, QString* error) {
    if (!session.open(error) || !session.connect(error))
        return false;
    if ((session.device().info->hardware & kHardwareRadio) == 0) {
        *error = QStringLiteral("the logger %1 has no radio").arg(session.device().serial_text());
        return false;
    }
    return true;
}

} // namespace

// Parses the options and the action and opens the master. It then either sets the channel and
// returns, or runs the engine until the action is satisfied, time runs out, the user interrupts or
// the master is unplugged, and turns what the console saw into the exit code.
int command_radio(TCliContext& context, const QStringList& arguments) {
    TCommandLine cli(
        QStringLiteral("radio"), QStringLiteral("listen | report NAME... | clone | channel N"),
        QStringLiteral("Runs the radio network through the attached master logger.\n"
                       "  listen          print every ping, wake-up period end and frequency hop\n"
                       "  report NAME...  ask the radio loggers NAME... for their trip reports and print\n"
                       "                  each trip as it comes\n"
                       "  clone           offer cloning; the next idle logger becomes a copy of the master\n"
                       "  channel N       set the radio channel, 1..25"));
    cli.parser.addOption(
        {QStringLiteral("json"), QStringLiteral("Print JSON: one object per line and event.")});
    cli.parser.addOption(
        {QStringLiteral("seconds"),
         QStringLiteral("listen: how long to run, in the loggers' time (until interrupted)."),
         QStringLiteral("N")});
    cli.parser.addOption(
        {QStringLiteral("timeout"),
         QStringLiteral(
             "report and clone: how long to wait (five wake-up periods of the master, and at least "
             "300)."),
         QStringLiteral("S")});
    cli.parser.addOption({QStringLiteral("forward"),
                          QStringLiteral("listen: forward every new reading to the telematics server at "
                                         "HOST[:PORT] (Wialon IPS over UDP, port 20332 by default)."),
                          QStringLiteral("HOST[:PORT]")});
    int status = kExitOk;
    if (!cli.parse(arguments, status))
        return status;
    const QStringList words = cli.parser.positionalArguments();
    const QString action = words.value(0);
    const bool json = cli.parser.isSet(QStringLiteral("json"));
    std::optional<int> seconds;
    // --seconds and --timeout share one value; when both are given, the later one in this loop,
    // --timeout, wins. Zero, negative or non-numeric values are usage errors.
    for (const char* option : {"seconds", "timeout"}) {
        if (!cli.parser.isSet(QLatin1String(option)))
            continue;
        bool ok = false;
        seconds = cli.parser.value(QLatin1String(option)).toInt(&ok);
        if (!ok || *seconds <= 0)
            return fail(QStringLiteral("radio: --%1 takes a whole number above 0").arg(QLatin1String(option)),
                        kExitUsage);
    }

    std::optional<TWialonEndpoint> forward_to;
    if (cli.parser.isSet(QStringLiteral("forward"))) {
        // The endpoint is parsed before the action is checked, so a bad address is reported even
        // when the action is wrong too.
        forward_to = TWialonEndpoint::parse(cli.parser.value(QStringLiteral("forward")));
        if (!forward_to)
            return fail(QStringLiteral("radio: --forward takes HOST or HOST:PORT"), kExitUsage);
        if (action != QLatin1String("listen"))
            return fail(QStringLiteral("radio: --forward goes with listen"), kExitUsage);
    }

    std::vector<TRadioName> wanted;
    std::optional<int> channel;
    // The count includes the action word itself: "channel 7" is two words, "listen" one.
    const auto expect_words = [&](int count) {
        return words.size() == count;
    };
    if (action == QLatin1String("report")) {
        for (const QString& word : words.mid(1)) {
            const std::optional<TRadioName> name = logger_name(word);
            if (!name)
                return fail(
                    QStringLiteral("radio report: %1 is no logger's name (four digits or capital letters)")
                        .arg(word),
                    kExitUsage);
            // Duplicates are dropped and the first order kept: "report AB12 CD34 AB12" waits for
            // AB12 and CD34.
            if (std::find(wanted.begin(), wanted.end(), *name) == wanted.end())
                wanted.push_back(*name);
        }
        if (wanted.empty())
            return fail(QStringLiteral("radio report: name one radio logger or more"), kExitUsage);
    } else if (action == QLatin1String("channel")) {
        bool ok = false;
        const int n = words.value(1).toInt(&ok);
        // A channel out of range, a non-number or extra words all give one usage error: "channel
        // 0", "channel 26" and "channel 3 4" fail.
        if (!expect_words(2) || !ok || n < 1 || n > 25)
            return fail(QStringLiteral("radio channel: N is a channel from 1 to 25"), kExitUsage);
        channel = n;
    } else if ((action != QLatin1String("listen") && action != QLatin1String("clone")) || !expect_words(1)) {
        return fail(QStringLiteral("radio: say listen, report NAME, clone or channel N (see quellmark-cli "
                                   "radio --help)"),
                    kExitUsage);
    }

    TLoggerSession session(context);
    QString error;
    if (!open_master(session, &error))
        return fail(error);
    TDeviceUSB& master = session.device();
    // A logger wakes once a period of the master: it is asked at the wake-up after the one it is first heard
    // at, and a report broken on a noisy channel waits for the next. Five periods give it a few tries.
    const int wait = seconds.value_or(action == QLatin1String("listen")
                                          ? 0
                                          : std::max(300, 5 * 60 * std::max(1, int(master.settings.period))));
    // The console gets the engine pointer before it becomes the observer, since MasterClone and
    // Broadcast call through it.
    TRadioLogic engine(master);
    TRadioConsole console(master, json);
    console.engine = &engine;
    engine.set_observer(&console);

    if (!engine.Start())
        return fail(QStringLiteral("the master %1 did not start its radio").arg(master.serial_text()));
    // The engine is started and stopped before SetChannel. The channel reported is the one in the
    // engine's radio_info afterwards, not the number asked for.
    if (channel) {
        engine.Stop();
        if (!engine.SetChannel(uint8_t(*channel)))
            return fail(QStringLiteral("the master did not take channel %1").arg(*channel));
        if (json)
            say_json({{"event", "channel"},
                      {"master", master.serial_text()},
                      {"channel", int(engine.radio_info().radio_channel)}});
        else
            say(QStringLiteral("%1: radio channel %2")
                    .arg(master.serial_text())
                    .arg(engine.radio_info().radio_channel));
        return kExitOk;
    }

    console.listening = action == QLatin1String("listen");
    console.forward_to = forward_to;
    // Constructed in every case, but started and handed to the console only when forwarding.
    TLocationSource location(context.config.location_source);
    if (forward_to) {
        location.start();
        console.location = &location;
    }
    console.wanted = wanted;
    if (action == QLatin1String("clone")) {
        console.cloning = true;
        // From here the engine offers cloning; Broadcast ends the run when the offered clone
        // finishes.
        engine.set_clone_offer(true);
        if (!json)
            say(QStringLiteral("cloning offered; waiting for an idle logger"));
    } else if (!json) {
        // The master's own record, read before the engine ran: the engine's thread writes its copy.
        say(QStringLiteral("%1 on channel %2: listening")
                .arg(master.serial_text())
                .arg(master.info ? master.info->radio_channel : 0));
    }

    if (!wanted.empty() && !json)
        say(QStringLiteral("waiting for %1 (at most %2 s)")
                .arg(console.waiting().join(QStringLiteral(", ")))
                .arg(wait));
    // Shared with the session's removal watch, which sets it when the master goes away; the loop's
    // predicate reads it atomically.
    const auto pulled_out = std::make_shared<std::atomic<bool>>(false);
    session.watch_removal(pulled_out);
    // Time is the program's clock, which a simulated network may run fast: five wake-up periods are five of
    // the loggers' periods whatever the speed.
    const int64_t deadline = unix_now() + wait;
    // run_until gets no limit of its own: the deadline is polled in the predicate with the rest,
    // and a wait of 0 leaves only done, removal or an interrupt to end the run.
    run_until([&console, pulled_out, wait, deadline] {
        return console.done || pulled_out->load() || (wait > 0 && unix_now() >= deadline);
    });

    // Leave the master broadcasting, with no transfer open and nothing offered: the offer is withdrawn
    // before the engine stops, so that the last broadcast it hands over carries none.
    engine.set_clone_offer(false);
    engine.Stop();
    const bool closed = engine.EndTransfer();
    // Pending events get one pass while the console is still the observer.
    QCoreApplication::processEvents();
    // Forwards under way still get their answer, or their time-out, and say so.
    TWialonMonitor::wait_for_all();
    // Detached before returning, since console is declared after engine and so is destroyed first.
    engine.set_observer(nullptr);
    // Failures are checked in a fixed order (unplugging, an unclosed transfer, missing reports,
    // the console's status, an unfinished clone, then forwards), and only the first that applies
    // is reported.
    if (pulled_out->load())
        return fail(QStringLiteral("the master was unplugged"));
    if (!closed)
        return fail(QStringLiteral("the master did not close the radio transfer"));
    // done being false while names are wanted means some named logger neither reported nor was
    // refused. Each waiting name is sorted by whether the engine knows it: known ones were heard
    // but sent no report in time, unknown ones were never heard.
    if (!wanted.empty() && !console.done) {
        // A name never heard is most likely mistyped or out of range: say so, and who was heard instead.
        QStringList heard_late;
        QStringList never_heard;
        for (const QString& name : console.waiting()) {
            const QByteArray bytes = name.toLatin1();
            const bool heard = engine.find_logger({bytes[0], bytes[1], bytes[2], bytes[3]}) != nullptr;
            (heard ? heard_late : never_heard) << name;
        }
        QStringList heard;
        for (const auto& logger : engine.loggers())
            heard << logger->name_text();
        QStringList parts;
        if (!heard_late.isEmpty())
            parts << QStringLiteral("no report of %1 came within %2 s")
                         .arg(heard_late.join(QStringLiteral(", ")))
                         .arg(wait);
        // "was" or "were" agrees with the count: "AB12 was" but "AB12, CD34 were".
        if (!never_heard.isEmpty())
            parts << QStringLiteral("%1 never heard within %2 s (loggers heard: %3)")
                         .arg(never_heard.join(QStringLiteral(", ")) +
                              (never_heard.size() == 1 ? QStringLiteral(" was") : QStringLiteral(" were")))
                         .arg(wait)
                         .arg(heard.isEmpty() ? QStringLiteral("none") : heard.join(QStringLiteral(", ")));
        return fail(parts.join(QStringLiteral("; ")));
    }
    if (console.status != kExitOk)
        return console.status;
    if (console.cloning && !console.done)
        return fail(QStringLiteral("no idle logger answered within %1 s").arg(wait));
    // With --forward the run fails unless at least one forward was sent, and the message tells
    // "nothing came to forward" apart from "every forward failed".
    if (forward_to && console.forwards_sent == 0)
        return fail(console.forwards_made == 0
                        ? QStringLiteral("no reading was forwarded: none came within %1 s").arg(wait)
                        : QStringLiteral("no forward to %1 succeeded").arg(forward_to->host));
    return kExitOk;
}

} // namespace qm
