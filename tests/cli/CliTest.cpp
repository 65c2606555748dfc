// quellmark-cli run as a user runs it, on simulated loggers.
#include "CliRun.h"
#include "device/DumpFile.h"
#include "sim/Scenarios.h"
#include "trips/LogParser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qm {
namespace {

// Runs "info" against two simulated scenarios. The regexes allow any run of spaces after each
// label, so changes to the column padding do not break them. The "demo" logger must show its
// serial, an ended status and three trips.
TEST_F(Cli, InfoOfTheSimulatedLoggers) {
    const TRun demo = run({"--simulate", "demo", "info"});
    EXPECT_EQ(demo.status, 0) << demo.err.toStdString();
    EXPECT_TRUE(demo.out.contains(QRegularExpression("Serial: +0042")));
    EXPECT_TRUE(demo.out.contains(QRegularExpression("Status: +ENDED : BATTERY")));
    EXPECT_TRUE(demo.out.contains(QRegularExpression("Trips: +3")));

    // With --lang ru only the status value is translated: the checks still look for the English
    // labels "Status:" and "Trips:", followed by a Russian value on the first.
    const TRun empty = run({"--simulate", "empty", "--lang", "ru", "info"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(empty.out.contains(QRegularExpression("Status: +СБРОС")));
    EXPECT_TRUE(empty.out.contains(QRegularExpression("Trips: +0")));
}

// The JSON form keeps raw fields (usb_serial, fw_build, owner, fault_code) next to the formatted
// texts. If stdout is not valid JSON, fromJson gives an empty object, so each field check fails
// rather than the test crashing.
TEST_F(Cli, InfoAsJson) {
    const TRun r = run({"--simulate", "demo", "info", "--json"});
    ASSERT_EQ(r.status, 0);
    const QJsonObject info = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(info["usb_serial"].toString(), "QMSIM00000000042");
    EXPECT_EQ(info["info"].toObject()["fw_build"].toInt(), 618);
    EXPECT_TRUE(info["info"].toObject()["owner"].toBool());
    EXPECT_EQ(info["texts"].toObject()["firmware"].toString(), "4.0.0618");
    EXPECT_EQ(info["fault_code"].toInt(), 1);
}

// With --trace each report exchanged with the logger is written to stderr, one per line. Password
// bytes are masked, so the secret never reaches a log.
TEST_F(Cli, TraceShowsEveryReportButNoPassword) {
    const TRun r = run({"--simulate", "demo", "--trace", "info"});
    ASSERT_EQ(r.status, 0);
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    // Each line is '>' or '<' followed by exactly 64 space-separated tokens, each either two
    // lowercase hex digits or "**". The loop below applies it to every stderr line, so any other
    // stderr output (a warning, say) fails this test.
    const QRegularExpression report("^[<>]( ([0-9a-f]{2}|\\*\\*)){64}$");
    // At least four lines, so that lines[0] and lines[1] below exist and replies were traced as
    // well as requests.
    ASSERT_GE(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_TRUE(report.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].startsWith("> 3f 01 07 00"));
    // The second report sent has six masked byte positions after its first three bytes.
    EXPECT_TRUE(lines[1].startsWith("> 3f 07 0b ** ** ** ** ** ** 00")) << lines[1].toStdString();
    // This byte run must not appear anywhere on stderr, masked or not.
    EXPECT_FALSE(r.err.contains("35 38 32 39 34 37"));
}

// The "silent" scenario never answers. The CLI must give up, exit 1 and say "connection error"
// within 5 s of wall time, which is well inside the 30 s that run() waits.
TEST_F(Cli, SilentLoggerFailsQuicklyWithAClearMessage) {
    QElapsedTimer timer;
    timer.start();
    const TRun r = run({"--simulate", "silent", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("connection error")) << r.err.toStdString();
    EXPECT_LT(timer.elapsed(), 5000) << "nothing hangs";
}

// Judging by these cases, argument errors exit 2 (unknown scenario or command, missing or
// malformed option, text outside Windows-1251) and failures at run time exit 1 (ambiguous or
// absent logger, absent trip).
TEST_F(Cli, Failures) {
    struct Case {
        QStringList arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--simulate", "pair", "info"}, 1, "several loggers"},
        {{"--simulate", "pair", "--device", "QMSIM00000000999", "info"}, 1, "no logger QMSIM00000000999"},
        {{"--simulate", "nowhere", "info"}, 2, "no simulated scenario"},
        {{"--simulate", "demo", "frobnicate"}, 2, "no command"},
        {{"--simulate", "demo", "start"}, 2, "--at TIME is required"},
        {{"--simulate", "demo", "start", "--at", "yesterday"}, 2, "not an ISO 8601 time"},
        {{"--simulate", "demo", "csv", "--trip", "9"}, 1, "no trip 9"},
        {{"--simulate", "empty", "trips", "--json"}, 0, ""},
        {{"--simulate", "empty", "csv"}, 1, "no trip"},
        {{"--simulate", "demo", "--utc-offset", "3", "trips"}, 2, "--utc-offset"},
        {{"--simulate", "demo", "text", "set", "日本"}, 2, "Windows-1251"},
    };
    // SCOPED_TRACE tags each failure with the command line of its case. The empty message of the
    // "empty trips --json" case is contained in any string, so that case checks only that it exits
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const TRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

// "--help" after each command needs no scenario, must exit 0, and must name the command on stdout.
TEST_F(Cli, EveryCommandHasHelp) {
    for (const char* command :
         {"list", "info", "login", "start", "reset", "password", "text", "dump", "trips", "csv"}) {
        const TRun r = run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_TRUE(r.out.contains(command)) << command;
    }
    // A long synopsis stands whole on the usage line, never cut in the middle of a word further down.
    const TRun radio = run({"radio", "--help"});
    // The whole synopsis, including the trailing "channel N", must sit on one usage line with its
    // newline.
    EXPECT_TRUE(radio.out.contains("radio [options] listen | report NAME... | clone | channel N\n"))
        << radio.out.toStdString();
    // A wrapped help line that broke the word "channel" would leave "chan" at a line end; this
    // catches that.
    EXPECT_FALSE(radio.out.contains("chan\n")) << radio.out.toStdString();
}

// Every command and scenario name stands apart from its text, however long the name.
TEST_F(Cli, HelpKeepsNamesApartFromTheirTexts) {
    const TRun help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    const QStringList lines = help.out.split('\n');
    // ASSERT_GT(..., 0) rules out both -1 (header missing) and a header on the very first line.
    const qsizetype scenarios_at = lines.indexOf("Simulated scenarios:");
    ASSERT_GT(scenarios_at, 0) << help.out.toStdString();
    int listed = 0;
    for (qsizetype i = lines.indexOf("Commands (each takes --help):") + 1; i < lines.size(); ++i) {
        const QString& l = lines[i];
        // Only entry lines are indented by two spaces; headers and blank lines are skipped.
        if (!l.startsWith("  "))
            continue;
        ++listed;
        // The name is the first word after the indent. For "  csv  Writes a trip", name is "csv"
        // and mid(5) must begin with two spaces.
        const QString name = l.mid(2).section(' ', 0, 0);
        // At least two spaces must follow the name even when the name fills the whole name column,
        // so it never runs into its text.
        EXPECT_TRUE(l.mid(2 + name.size()).startsWith("  ")) << l.toStdString();
    }
    // More than ten entries means both sections were really scanned, not just a few lines.
    EXPECT_GT(listed, 10);
}

TEST_F(Cli, LoginTellsTheMode) {
    // A non-null password_input makes run() prepend --password-fd=0 and write the bytes to stdin.
    // The right password prints the OWNER mode and exits 0.
    const TRun right = run({"--simulate", "demo", "login"}, "582947\n");
    EXPECT_EQ(right.status, 0) << right.err.toStdString();
    EXPECT_EQ(right.out, "OWNER\n");
    // A wrong password still prints the mode the logger left the session in, CLIENT, but exits 1
    // with the refusal on stderr.
    const TRun wrong = run({"--simulate", "demo", "login"}, "000000\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "CLIENT\n");
    EXPECT_TRUE(wrong.err.contains("refused by the logger"));
}

TEST_F(Cli, StartRoundsUpToTheNextWholeMinute) {
    // Both times land on 10:16. A time already on a whole minute is still moved to the next one,
    // so 10:15:00 and 10:15:30 give the same start.
    for (const char* at : {"2030-01-02T10:15:00", "2030-01-02T10:15:30"}) {
        // With offset +03:00 the local 10:16 is 07:16 UTC, which the output shows in brackets.
        const TRun r = run({"--simulate", "demo", "--utc-offset", "+03:00", "start", "--at", at});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "Starts at 02.01.2030 10:16 (02.01.2030 07:16 UTC)\n");
    }
    // A trailing Z makes the given time UTC, so the UTC part is 10:16 whatever --utc-offset the
    // run uses.
    const TRun zoned = run({"--simulate", "demo", "start", "--at", "2030-01-02T10:15:00Z"});
    EXPECT_TRUE(zoned.out.contains("(02.01.2030 10:16 UTC)")) << zoned.out.toStdString();
}

TEST_F(Cli, PasswordChangeNeedsTheCurrentPassword) {
    // stdin carries the current password, then the new one, each on its own line.
    EXPECT_EQ(run({"--simulate", "demo", "password"}, "582947\n246810\n").status, 0);
    const TRun wrong = run({"--simulate", "demo", "password"}, "111111\n246810\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.contains("refused")) << wrong.err.toStdString();
    // A new password with letters is a usage error (2): it is rejected before the logger is asked.
    EXPECT_EQ(run({"--simulate", "demo", "password"}, "582947\n12ab56\n").status, 2);
}

TEST_F(Cli, TripsNewestFirst) {
    // Offset +00:00 pins the printed times, so the expected text does not depend on the host's
    // time zone.
    const TRun r = run({"--simulate", "demo", "--utc-offset", "+00:00", "trips"});
    ASSERT_EQ(r.status, 0);
    // Newest trip first. Trip #2 is marked [x]; the JSON test below shows it is the violated one.
    EXPECT_EQ(r.out, "#3 [v] 07.03.2026 06:00 - 08.03.2026 05:59\n"
                     "#2 [x] 04.03.2026 06:00 - 04.03.2026 13:58\n"
                     "#1 [v] 02.03.2026 06:00 - 02.03.2026 17:55\n");
}

TEST_F(Cli, TripsJsonFloatsReadBackExactly) {
    const TRun r = run({"--simulate", "demo", "trips", "--json"});
    ASSERT_EQ(r.status, 0);
    const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray trips = doc["trips"].toArray();
    ASSERT_EQ(trips.size(), 3);
    EXPECT_EQ(doc["fault_code"].toInt(), 1);
    EXPECT_TRUE(doc["log_text"].toString().startsWith("Получатель"));
    // trips[1] is trip #2, so the JSON array is in a different order from the text listing.
    const QJsonObject second = trips[1].toObject();
    EXPECT_EQ(second["number"].toInt(), 2);
    EXPECT_TRUE(second["violated"].toBool());
    EXPECT_EQ(second["settings"].toObject()["zones"].toArray().size(), 8);
    EXPECT_EQ(second["zone_stats"].toArray().size(), 8);
    EXPECT_EQ(second["settings"].toObject()["period"].toInt(), 2);
    // The same log decoded here: every float in the JSON reads back to the very same 32-bit value.
    TSimLogger logger(demo_logger_setup(""));
    const TLogContents decoded = decode_log_image(logger.log_image());
    ASSERT_EQ(decoded.trips.size(), 3u);
    const TExperiment& trip = *decoded.trips[1];
    // Each printed number is read as a double and narrowed to float, and must equal the decoded
    // 32-bit value exactly. Printing too few digits could land on a neighbouring float.
    EXPECT_EQ(float(second["t_max"].toDouble()), trip.t_max);
    EXPECT_EQ(float(second["t_min"].toDouble()), trip.t_min);
    EXPECT_EQ(float(second["t_mean"].toDouble()), trip.t_mean);
    EXPECT_EQ(float(second["mkt"].toDouble()), trip.mkt);
    const QJsonArray points = second["points"].toArray();
    ASSERT_EQ(points.size(), qsizetype(trip.points.size()));
    for (qsizetype k = 0; k < points.size(); ++k)
        ASSERT_EQ(float(points[k].toArray()[1].toDouble()), trip.points[std::size_t(k)].temperature) << k;
    const QJsonArray point = second["points"].toArray()[0].toArray();
    // toInteger reads the timestamp as a 64-bit integer, so the time is compared whole.
    EXPECT_EQ(point[0].toInteger(), 1772604000);
}

TEST_F(Cli, CsvByDefaultNamesTheFileAfterLoggerAndTrip) {
    // With no -o the file goes into the run's working directory, which is the fixture's temporary
    // dir. Its name is printed on stdout.
    const TRun r = run({"--simulate", "demo", "--utc-offset", "+00:00", "csv", "--trip", "1"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "240042-01.csv\n");
    QFile file(dir.filePath("240042-01.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // The file starts with a fixed byte prefix, then the first row of trip 1 with its start date,
    // time and a zero elapsed time in quotes.
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"
                               "1,02.03.2026,06:00,\"0h. 0m.\","));
    // Exactly 144 CRLF line ends: every row ends in CRLF, and a row added or lost changes the
    // count.
    EXPECT_EQ(csv.count("\r\n"), 144);
}

TEST_F(Cli, DumpThenReportFromTheDump) {
    const TRun dumped = run({"--simulate", "demo", "dump", "-o", "demo.dump"});
    ASSERT_EQ(dumped.status, 0) << dumped.err.toStdString();
    QString error;
    // The dump is read back with the library's own reader; error is filled only when it fails.
    const auto dump = read_logger_dump(dir.filePath("demo.dump"), &error);
    ASSERT_TRUE(dump.has_value()) << error.toStdString();
    EXPECT_EQ(dump->usb_serial, u"QMSIM00000000042");
    // The stored log image must be exactly as long as the log_size recorded in the dump's info
    // block.
    EXPECT_EQ(dump->log_image.size(), std::size_t{dump->info.log_size});

    // Listing trips from the dump must give the same text as the live simulated logger, with the
    // same offset.
    const TRun from_dump = run({"--from-dump", "demo.dump", "--utc-offset", "+00:00", "trips"});
    const TRun from_logger = run({"--simulate", "demo", "--utc-offset", "+00:00", "trips"});
    EXPECT_EQ(from_dump.out, from_logger.out);

    // The bare log image, without the dump's other fields, must be enough for --log-image to list
    // the same trips.
    QFile image(dir.filePath("demo.log"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(reinterpret_cast<const char*>(dump->log_image.data()), qint64(dump->log_image.size()));
    image.close();
    const TRun from_image = run({"--log-image", "demo.log", "--utc-offset", "+00:00", "trips"});
    EXPECT_EQ(from_image.out, from_logger.out);

    QFile broken(dir.filePath("broken.dump"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A six-byte file holding only "QMDUMP" must be refused as a run-time failure (1), not a usage
    // error.
    broken.write("QMDUMP");
    broken.close();
    const TRun refused = run({"--from-dump", "broken.dump", "trips"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("not a logger dump"));
}

TEST_F(Cli, TextSetThenGetWithinOneSimulatedLogger) {
    // Each run has a fresh simulated logger, so a write shows in the bytes sent rather than a later read.
    const TRun set = run({"--simulate", "demo", "--trace", "text", "set", "abc"});
    ASSERT_EQ(set.status, 0) << set.err.toStdString();
    // The traced output report carries the new text after a run of zero bytes.
    EXPECT_TRUE(set.err.contains(QRegularExpression("> 3f 21 09( 00){29} 61 62 63")));
    const TRun get = run({"--simulate", "demo", "text", "get"});
    // The next run gets a fresh logger, so it reads back the scenario's own text rather than what
    // was just set.
    EXPECT_TRUE(get.out.startsWith("Получатель: склад № 4"));
}

TEST_F(Cli, ReportIsWrittenAndVerified) {
    // Without --trip the newest trip, #3, is reported, so the file is named after the logger and
    // trip 03.
    const TRun report = run({"--simulate", "demo", "report"});
    ASSERT_EQ(report.status, 0) << report.err.toStdString();
    EXPECT_EQ(report.out, "240042-03.pdf\n");
    const TRun valid = run({"verify", "240042-03.pdf"});
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out, "240042-03.pdf: valid\n");

    QFile file(dir.filePath("240042-03.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // One bit (0x20) of the middle byte is flipped. The bytes are written back from offset 0 with
    // the same length, so only that byte differs.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
    file.seek(0);
    file.write(bytes);
    file.close();
    // Verification of the altered file must exit 1 and say ALTERED.
    const TRun altered = run({"verify", "240042-03.pdf"});
    EXPECT_EQ(altered.status, 1);
    EXPECT_TRUE(altered.err.contains("ALTERED"));

    const TRun summary =
        run({"--simulate", "demo", "report", "--trip", "2", "--variant", "summary", "-o", "s.pdf"});
    EXPECT_EQ(summary.status, 0);
    // An unknown variant is a usage error (2); a logger with no trips cannot be reported (1).
    EXPECT_EQ(run({"report", "--variant", "poster"}).status, 2);
    EXPECT_EQ(run({"--simulate", "empty", "report"}).status, 1);
}

TEST_F(Cli, WatchReportsEveryLoggerHandedInUntilStopped) {
    QProcess watch;
    // run() waits for its process to end, so the long-running watch is started here by hand with
    // the fixture's environment and directory.
    watch.setProcessEnvironment(environment());
    watch.setWorkingDirectory(dir.path());
    watch.start(QStringLiteral(QUELLMARK_CLI), {"--simulate", "dock", "watch", "--out-dir", "out", "--csv"});
    QByteArray out;
    // The second logger is handed in 1.5 s after the first.
    for (int waited = 0; out.count(".pdf") < 2 && waited < 200; ++waited) {
        watch.waitForReadyRead(100);
        out += watch.readAllStandardOutput();
    }
    // terminate() sends a termination signal. The expectations below need watch to exit normally
    // with code 0, so the signal must end it cleanly rather than kill it.
    watch.terminate();
    ASSERT_TRUE(watch.waitForFinished(10000));
    // Output flushed between the last poll and the exit is collected too.
    out += watch.readAllStandardOutput();
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    // One first line plus one line per logger. Only the count of the first line is checked.
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    // Each line as its report is done: on a loaded machine the second logger may finish first.
    QStringList reports = lines.mid(1);
    reports.sort();
    EXPECT_EQ(reports, (QStringList{"0042 (QMSIM00000000042): out/240042-03.pdf out/240042-03.csv",
                                    "0043 (QMSIM00000000043): out/240043-03.pdf out/240043-03.csv"}));
    // A report written by watch must pass verify like one from "report".
    EXPECT_EQ(run({"verify", "out/240043-03.pdf"}).status, 0);
}

// The radio commands on the simulated network, whose clock runs thirty times as fast: a wake-up period of
// a minute passes in two seconds. Times given to the commands are the loggers' (the simulated clock's).
class RadioCli : public Cli {
protected:
    RadioCli() {
        // A speed of 30 makes a one-minute wake-up period last two seconds of wall time.
        sim_speed = 30;
        // A fixed seed makes each radio run repeat the same noise; a test clears or changes it
        // where it needs another.
        sim_seed = 20261216;
    }
};

// Five periods: each logger pings once in each, so every period counts three pings and nothing hops; each
// reading is printed once per logger however often its ring is heard.
TEST_F(RadioCli, ListenHearsEachLoggerOncePerPeriodAndNothingHops) {
    // --seconds 300 is in the loggers' time, so listen covers five one-minute periods. --json
    // prints one event object per line.
    const TRun r = run({"--simulate", "radio", "radio", "listen", "--seconds", "300", "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    std::map<QString, int> pings;
    std::map<QString, std::vector<qint64>> kept;
    QSet<QString> beacons;
    std::vector<int> counts;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        // Every line of stdout must parse as a JSON object.
        ASSERT_FALSE(event.isEmpty()) << line.toStdString();
        const QString kind = event["event"].toString();
        // No event kind may begin with "hop" on this network.
        EXPECT_FALSE(kind.startsWith("hop")) << line.toStdString();
        if (kind == "period_end")
            counts.push_back(event["pings"].toInt());
        if (kind == "beacon") {
            beacons << event["sender"].toString();
            // Any beacon heard must report the RESET monitor state.
            EXPECT_EQ(event["monitor"].toString(), "RESET");
        }
        if (kind != "ping")
            continue;
        const QString sender = event["sender"].toString();
        ++pings[sender];
        const QJsonArray samples = event["samples"].toArray();
        // Each ping carries 16 samples, and its last two are a minute apart.
        ASSERT_EQ(samples.size(), 16);
        // A minute apart, oldest first.
        EXPECT_EQ(samples[15].toArray()[0].toInteger() - samples[14].toArray()[0].toInteger(), 60);
        // new_samples holds only the readings not sent before. Collected per sender, they show
        // whether any reading is printed twice.
        for (const QJsonValue& sample : event["new_samples"].toArray())
            kept[sender].push_back(sample.toArray()[0].toInteger());
    }
    EXPECT_EQ(beacons, QSet<QString>{"R104"});
    // At least three period_end events, each counting exactly three pings: one per logger.
    ASSERT_GE(counts.size(), 3u) << r.out.toStdString();
    for (const int count : counts)
        EXPECT_EQ(count, 3) << r.out.toStdString();
    ASSERT_EQ(pings.size(), 3u);
    for (const auto& [sender, n] : pings) {
        // The listen window can cut a period, so a logger may ping once more or once fewer than
        // the periods counted.
        EXPECT_LE(std::abs(n - int(counts.size())), 1) << sender.toStdString() << " pinged " << n << " times";
        const std::vector<qint64>& times = kept[sender];
        // The first ping brings 16 new samples and each later ping one. For n = 5 pings that is 20
        // kept times; a reading printed twice would make it more.
        ASSERT_EQ(times.size(), std::size_t(16 + n - 1)) << sender.toStdString();
        // A ping's samples are a period apart; from one ping to the next, the newest is timed when its ping
        // is handled, which a logger's drifting clock and the engine's steps move by a second or so.
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_NEAR(double(times[i] - times[i - 1]), 60.0, 2.0) << sender.toStdString();
    }
}

// The noise of a run comes from a seed said in one line on standard error; QUELLMARK_SIM_SEED names it.
// A speed above the one where the simulated network stays right is held there, and said.
TEST_F(RadioCli, TheSeedIsSaidAndTheSpeedHeldWhereTheNetworkStaysRight) {
    // With the fixture's seed, the seed line appears exactly once on stderr and names that seed.
    const TRun r = run({"--simulate", "radio-lossy", "radio", "channel", "3"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(
        r.err.count("simulated radio network: seed 20261216 (QUELLMARK_SIM_SEED=20261216 repeats it)\n"), 1)
        << r.err.toStdString();
    // With no seed set, the run draws one. The \1 backreference requires the printed seed and the
    // repeat hint to be the same number.
    sim_seed.reset();
    const TRun drawn = run({"--simulate", "radio-lossy", "radio", "channel", "3"});
    EXPECT_TRUE(
        QRegularExpression("simulated radio network: seed (\\d+) \\(QUELLMARK_SIM_SEED=\\1 repeats it\\)\n")
            .match(drawn.err)
            .hasMatch())
        << drawn.err.toStdString();
    // A speed of 600 is above the cap of 120, so the run goes at 120 and says so on stderr.
    sim_speed = 600;
    const TRun fast = run({"--simulate", "radio", "radio", "channel", "3"});
    EXPECT_TRUE(
        fast.err.contains("QUELLMARK_SIM_SPEED=600 is above 120, where the simulated radio network stops "
                          "being right: running at 120"))
        << fast.err.toStdString();
}

TEST_F(RadioCli, ListenEndsWhenTheMasterIsUnplugged) {
    // The master goes away before the 600 s are up, so listen must end with exit 1 and name the
    // cause.
    const TRun r = run({"--simulate", "radio-unplug", "radio", "listen", "--seconds", "600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("the master was unplugged")) << r.err.toStdString();
}

// Several loggers asked at once: one JSON object per line and logger, each logger its own trip (the
// simulated loggers' temperatures tell them apart), on a clear channel and on a noisy one, where reports
// that arrive broken are asked for again; an idle logger is refused at once.
TEST_F(RadioCli, ReportOfSeveralLoggersGivesEachItsOwnTrip) {
    for (const char* scenario : {"radio", "radio-lossy"}) {
        SCOPED_TRACE(scenario);
        // The three names are asked in one run on each scenario; on the lossy one, broken reports
        // are asked for again within the 600 s timeout.
        const TRun r = run({"--simulate", scenario, "radio", "report", "R101", "R102", "R103", "--json",
                            "--timeout", "600"});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        std::map<QString, double> mean;
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            ASSERT_FALSE(object.isEmpty()) << line.toStdString();
            const QJsonArray trips = object["trips"].toArray();
            ASSERT_EQ(trips.size(), 1);
            double sum = 0;
            int n = 0;
            for (const QJsonValue& point : trips[0].toObject()["points"].toArray())
                if (!point.toArray()[1].isNull()) {
                    sum += point.toArray()[1].toDouble();
                    ++n;
                }
            // A trip with no readings gets a mean of 0, so the range checks below fail instead of
            // dividing by zero.
            mean[object["sender"].toString()] = n > 0 ? sum / n : 0.0;
        }
        ASSERT_EQ(mean.size(), 3u) << r.out.toStdString();
        // R103 must average near -18 and the two others between 4 and 8, which shows each sender
        // got its own trip.
        EXPECT_NEAR(mean["R103"], -18.0, 2.0);
        for (const char* warm : {"R101", "R102"})
            EXPECT_TRUE(mean[warm] > 4.0 && mean[warm] < 8.0) << warm << " " << mean[warm];
    }

    // R104 has no trip, so reporting it fails at once with exit 1.
    const TRun idle = run({"--simulate", "radio", "radio", "report", "R104", "--timeout", "600"});
    EXPECT_EQ(idle.status, 1);
    EXPECT_TRUE(idle.err.contains("R104 is idle: it has no trip to report")) << idle.err.toStdString();

    // A name nobody answers to: said as never heard, with the loggers that were, within the loggers' time.
    const TRun nobody = run({"--simulate", "radio", "radio", "report", "ZZZZ", "--timeout", "120"});
    EXPECT_EQ(nobody.status, 1);
    // The list of heard loggers starts right after the colon; each of the four names is checked
    // below.
    EXPECT_TRUE(nobody.err.contains("ZZZZ was never heard within 120 s (loggers heard: R10"))
        << nobody.err.toStdString();
    for (const char* heard : {"R101", "R102", "R103", "R104"})
        EXPECT_TRUE(nobody.err.contains(heard)) << heard << nobody.err.toStdString();
}

// A telematics server on a thread of its own, while the command runs: it answers every datagram "#AD#1".
class TWialonServer {
public:
    // Binding the loopback address with port 0 lets the kernel pick a free port. getsockname reads
    // it back into port for the command line.
    TWialonServer() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // A 100 ms receive timeout makes recvfrom return regularly, so serve() sees stop_. Without
        // it, take() could wait forever in join.
        const timeval tick{0, 100'000};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        // The thread starts only after port and the socket are ready.
        thread_ = std::thread([this] { serve(); });
    }
    ~TWialonServer() {
        // Stopping and joining first means the thread never uses the socket after close.
        take();
        ::close(socket_);
    }
    // What came in, once the server has stopped.
    const std::vector<QByteArray>& take() {
        // received_ is returned only after join, so the test reads it after the thread's last
        // write. A second call finds the thread not joinable and just returns.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return received_;
    }
    int port = 0;

private:
    void serve() {
        char buffer[2048];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A timeout returns -1, and an empty datagram returns 0; both just go back to check
            // stop_.
            if (n <= 0)
                continue;
            // Stores exactly the n bytes received. The answer goes back to the datagram's sender.
            received_.emplace_back(buffer, int(n));
            ::sendto(socket_, "#AD#1\r\n", 7, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    int socket_ = -1;
    // Atomic because take() writes it from the test thread while serve() reads it.
    std::atomic<bool> stop_{false};
    std::vector<QByteArray> received_;
    std::thread thread_;
};

TEST_F(RadioCli, ListenForwardsEveryNewReadingAsAWialonDataPacket) {
    TWialonServer server;
    // Listen for 120 s of the loggers' time, forwarding to the test server's port.
    const TRun r = run({"--simulate", "radio", "radio", "listen", "--seconds", "120", "--forward",
                        QStringLiteral("127.0.0.1:%1").arg(server.port)});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Called after the run has finished, so every datagram the run sent is already in.
    const std::vector<QByteArray>& packets = server.take();
    // Wialon IPS 1.1: NAME#D#date;time;lat1;lat2;lon1;lon2;speed;course;height;sats;hdop;inputs;outputs;adc;
    // ibutton;params, no computer location here.
    const QRegularExpression grammar(QStringLiteral(
        R"(^R10[123]#D#\d{6};\d{6};NA;NA;NA;NA;NA;NA;NA;NA;NA;NA;NA;-?\d+\.\d;NA;mon1:1:\d+\r\n$)"));
    QSet<QString> senders;
    for (const QByteArray& packet : packets) {
        EXPECT_TRUE(grammar.match(QString::fromLatin1(packet)).hasMatch()) << packet.toStdString();
        // The first four bytes are the sender's name.
        senders << QString::fromLatin1(packet.left(4));
    }
    EXPECT_EQ(senders, (QSet<QString>{"R101", "R102", "R103"}));
    for (const QString& name : senders)
        EXPECT_TRUE(r.out.contains(QStringLiteral("forward %1: sent").arg(name))) << r.out.toStdString();
    // This report invocation with a bare address as --forward is a usage error, exit 2.
    EXPECT_EQ(run({"--simulate", "radio", "radio", "report", "R101", "--forward", "127.0.0.1"}).status, 2);

    // Nobody at the server's address: the run did not do its job, and says so.
    quint16 nobody = 0;
    {
        // Same port-0 trick as the server; closing the socket leaves a port that nothing listens
        // on.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        nobody = ntohs(address.sin_port);
        ::close(fd); // a free port, and nobody listens on it
    }
    const TRun unanswered = run({"--simulate", "radio", "radio", "listen", "--seconds", "90", "--forward",
                                 QStringLiteral("127.0.0.1:%1").arg(nobody)});
    // No forward is answered, so listen exits 1 and says none succeeded.
    EXPECT_EQ(unanswered.status, 1) << unanswered.out.toStdString();
    EXPECT_TRUE(unanswered.err.contains("no forward to 127.0.0.1 succeeded")) << unanswered.err.toStdString();
}

TEST_F(RadioCli, ReportPrintsTheTripAsTripsJsonDoes) {
    const TRun r = run({"--simulate", "radio", "radio", "report", "R102", "--json", "--timeout", "600"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // One logger with --json prints one object on exactly one line.
    EXPECT_EQ(r.out.count('\n'), 1) << "one object, one line";
    const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(object["sender"].toString(), "R102");
    const QJsonArray trips = object["trips"].toArray();
    ASSERT_EQ(trips.size(), 1);
    const QJsonObject trip = trips[0].toObject();
    // This logger's trip has a period of 1.
    EXPECT_EQ(trip["settings"].toObject()["period"].toInt(), 1);
    // The run's start, six hours back, then the sixteen samples of the ping it was first heard by and the
    // one new sample of the next, at whose wake-up it answered.
    const QJsonArray points = trip["points"].toArray();
    // 1 + 16 + 1 points, as the comment above counts.
    ASSERT_EQ(points.size(), 18);
    // The first and last points are six hours apart, give or take 180 s.
    EXPECT_NEAR(points[17].toArray()[0].toInteger() - points[0].toArray()[0].toInteger(), 6 * 3600, 180);
}

TEST_F(RadioCli, CloneAndChannel) {
    const TRun clone = run({"--simulate", "radio", "radio", "clone"});
    EXPECT_EQ(clone.status, 0) << clone.err.toStdString();
    // The clone copies A1B2 into R104, reports progress up to 100 % and ends with "clone done".
    EXPECT_TRUE(clone.out.contains("cloning A1B2 into R104"));
    EXPECT_TRUE(clone.out.contains("clone: 100 %"));
    EXPECT_TRUE(clone.out.contains("clone done"));

    const TRun set = run({"--simulate", "radio", "radio", "channel", "25"});
    EXPECT_EQ(set.status, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains("radio channel 25"));
    // Channel 25 is taken; 0, 26 and a non-number are usage errors (2).
    for (const char* bad : {"0", "26", "x"})
        EXPECT_EQ(run({"--simulate", "radio", "radio", "channel", bad}).status, 2) << bad;
    // The demo scenario has no radio network, so listen fails at run time (1).
    EXPECT_EQ(run({"--simulate", "demo", "radio", "listen", "--seconds", "1"}).status, 1);
    // A name like "r1", or no name at all, is a usage error for report.
    EXPECT_EQ(run({"--simulate", "radio", "radio", "report", "r1"}).status, 2);
    EXPECT_EQ(run({"--simulate", "radio", "radio", "report"}).status, 2);

    const TRun json = run({"--simulate", "radio", "radio", "clone", "--json"});
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    // With --json every stdout line of the clone must be a JSON object, and one of them says
    // clone_done.
    for (const QString& line : json.out.split('\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).object().isEmpty()) << line.toStdString();
    EXPECT_TRUE(json.out.contains("\"clone_done\"")) << json.out.toStdString();
}

// On a noisy channel, over several seeds: "clone done" only when the simulated logger took exactly the
// image it takes on a clear channel (the simulator says each image it takes or refuses, with its CRC-32).
TEST_F(RadioCli, CloneOnANoisyChannelIsDoneOnlyWithTheWholeImage) {
    const QRegularExpression taken(
        "simulated radio logger R104 took a clone image of \\d+ bytes, CRC-32 [0-9a-f]{8}");
    const TRun clear = run({"--simulate", "radio", "radio", "clone"});
    ASSERT_EQ(clear.status, 0) << clear.err.toStdString();
    // captured(0) keeps the whole message, size and CRC included. A noisy run must take exactly
    // this image to match it.
    const QString image = taken.match(clear.err).captured(0);
    ASSERT_FALSE(image.isEmpty()) << clear.err.toStdString();
    for (const unsigned long long seed : {1ull, 2ull, 3ull, 4ull}) {
        SCOPED_TRACE(seed);
        // Each seed gives the lossy run other noise; both outcomes are allowed but must agree with
        // stderr.
        sim_seed = seed;
        const TRun noisy = run({"--simulate", "radio-lossy", "radio", "clone"});
        if (noisy.out.contains("clone done")) {
            EXPECT_EQ(noisy.status, 0);
            // Success means the simulator took one image, identical to the one taken on the clear
            // channel.
            EXPECT_EQ(noisy.err.count(image), 1) << noisy.err.toStdString();
        } else {
            EXPECT_EQ(noisy.status, 1);
            // On failure the simulator must not have taken any image at all.
            EXPECT_FALSE(noisy.err.contains("took a clone image")) << noisy.err.toStdString();
        }
    }
}

TEST_F(Cli, APasswordIsSixCharactersNeverCut) {
    // Too long, too short and empty passwords are each refused with exit 1 and never cut or padded
    // to six characters.
    for (const char* password : {"58294712345\n", "5829\n", "\n"}) {
        const TRun r = run({"--simulate", "demo", "login"}, password);
        EXPECT_EQ(r.status, 1) << password;
        EXPECT_TRUE(r.err.contains("a password is six characters")) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("OWNER"));
    }
    // The right password still works after the refusals.
    const TRun right = run({"--simulate", "demo", "login"}, "582947\n");
    EXPECT_EQ(right.status, 0) << right.err.toStdString();
    EXPECT_TRUE(right.out.contains("OWNER"));
    const TRun start =
        run({"--simulate", "demo", "start", "--ask-password", "--at", "2030-01-02T10:15:00Z"}, "5829470\n");
    EXPECT_EQ(start.status, 1);
    EXPECT_TRUE(start.err.contains("a password is six characters")) << start.err.toStdString();
}

TEST_F(Cli, ABrokenSettingsFileIsNamedWithItsProblem) {
    const struct {
        QByteArray content;
        const char* problem;
    } cases[] = {
        {"[device]\ndefault_password=12345\n", "device/default_password must be six digits"},
        {QByteArray("\x7f\x45\x4c\x46\x02\x01\x01\x00\xff\xfe", 10), "is not a settings file"},
    };
    for (const auto& c : cases) {
        // Setting config_file makes environment() export QUELLMARK_CONFIG for the next run.
        config_file = dir.filePath("quellmark.conf");
        QFile file(config_file);
        // Truncate, so the second case does not keep bytes left over from the first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        const TRun r = run({"--simulate", "demo", "info"});
        // A broken settings file only warns; the run goes on and exits 0.
        EXPECT_EQ(r.status, 0) << "the shipped settings still serve";
        // The warning names the file's path and its problem.
        EXPECT_TRUE(r.err.contains("warning: " + config_file + ": " + c.problem)) << r.err.toStdString();
    }
}

TEST_F(Cli, ALoggerThatAnswersAfterTheWaitIsReportedAndNothingRunsLate) {
    // The handshake ends after the command gave up; its notification must find nothing of the command's.
    const TRun r = run({"--simulate", "slow", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("did not answer")) << r.err.toStdString();
    // ASAN_OPTIONS from environment() makes a sanitizer build report late writes; no such report
    // may appear on stderr.
    EXPECT_FALSE(r.err.contains("Sanitizer")) << r.err.toStdString();
}

TEST_F(Cli, GlobalOptionsComeBeforeOrAfterTheCommand) {
    const TRun before = run({"--lang", "ru", "--simulate", "demo", "info"});
    // Global options after the command must give the same output as before it.
    const TRun after = run({"info", "--lang", "ru", "--simulate", "demo"});
    // The "--option=value" form works as well, with --json placed after the command.
    const TRun mixed = run({"--simulate=demo", "info", "--lang=ru", "--json"});
    ASSERT_EQ(before.status, 0) << before.err.toStdString();
    EXPECT_EQ(after.status, 0) << after.err.toStdString();
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(mixed.status, 0) << mixed.err.toStdString();
    EXPECT_TRUE(mixed.out.startsWith("{"));
    const TRun help = run({"watch", "--help"});
    EXPECT_EQ(help.status, 0);
    // Help for watch shows global options before the command in its usage line, without repeating
    // the command.
    EXPECT_TRUE(help.out.contains("quellmark-cli [global options] watch [options]\n"))
        << help.out.toStdString();
    EXPECT_FALSE(help.out.contains("watch [options] watch"));
}

TEST_F(Cli, SettingsGetSavePutRoundTrip) {
    const TRun json = run({"--simulate", "demo", "settings", "get", "--json"});
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonObject settings = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // With --json, settings give a period of 1 minute, 7 thresholds and 8 zones.
    EXPECT_EQ(settings["period_minutes"].toInt(), 1);
    EXPECT_EQ(settings["threshold_count"].toInt(), 7);
    EXPECT_EQ(settings["zones"].toArray().size(), 8);
    EXPECT_DOUBLE_EQ(settings["zones"].toArray()[1].toObject()["threshold_celsius"].toDouble(), -0.5);
    // A null minutes_allowed means the zone has no time limit.
    EXPECT_TRUE(settings["zones"].toArray()[2].toObject()["minutes_allowed"].isNull()); // not limited
    const TRun text = run({"--simulate", "demo", "settings", "get"});
    EXPECT_TRUE(text.out.contains(QRegularExpression("Period: +1 min"))) << text.out.toStdString();

    // Settings saved to a file must be accepted when put back on the same logger.
    const TRun save = run({"--simulate", "demo", "settings", "save", "saved.qsb"});
    ASSERT_EQ(save.status, 0) << save.err.toStdString();
    const TRun put = run({"--simulate", "demo", "settings", "put", "saved.qsb"});
    EXPECT_EQ(put.status, 0) << put.err.toStdString();
    EXPECT_TRUE(put.out.contains("The logger took the settings"));
}

TEST_F(Cli, SettingsPutRefusesABrokenFileAndSendsNothing) {
    // A 56-byte record that is zero except for byte 1.
    QByteArray record(56, '\0');
    record[1] = 12; // threshold_count beyond the eight slots
    QFile file(dir.filePath("broken.qsb"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(record);
    file.close();
    const TRun r = run({"--simulate", "demo", "--trace", "settings", "put", "broken.qsb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("threshold_count")) << r.err.toStdString();
    // --trace would print any report sent as a "> 3f" line; there is none, so the file is refused
    // before anything reaches the logger.
    EXPECT_FALSE(r.err.contains("> 3f")) << "nothing went to the logger";
    // put without a file name is a usage error (2).
    EXPECT_EQ(run({"--simulate", "demo", "settings", "put"}).status, 2);
}

} // namespace
} // namespace qm
