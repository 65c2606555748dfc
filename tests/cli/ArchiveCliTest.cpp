// The records archive from the command line: what every read and report leaves, and what it gives back.
#include "CliRun.h"
#include "ScratchDatabase.h"
#include "archive/Archive.h"
#include "archive/ArchiveSpool.h"
#include "device/Device.h"
#include "sim/Scenarios.h"
#include "sim/SimLogger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace qm {
namespace {

// Splits the output at newlines, drops empty lines and parses each line as one JSON object; a line
// that is not a JSON object becomes an empty object, so the size of the result counts output
// lines, not valid records.
std::vector<QJsonObject> json_lines(const QString& out) {
    std::vector<QJsonObject> objects;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    return objects;
}

// Reads a whole file for byte-for-byte comparison; a file that cannot be opened gives an empty
// array.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using ArchiveCli = Cli;

// The demo logger as a read leaves it.
std::unique_ptr<TDevice> demo_device() {
    // Builds the simulated demo logger and copies its info and log image into a device, which
    // reading_of and report_of below turn into archive items without running the command-line
    // program.
    TSimLogger logger(demo_logger_setup("582947"));
    auto device = std::make_unique<TDevice>("582947");
    device->info = logger.info();
    device->take_log_image(logger.log_image());
    return device;
}

// The spool of the runs, as a program that could not reach the archive left it.
QString spool_path(const QTemporaryDir& dir) {
    // The tests put spool items straight into this file, and the corrupt-spool test writes its
    // unreadable bytes here for the runs to find.
    return dir.filePath("data/Quellmark/spool.sqlite");
}

// Takes the leading count from a sync's "N written to the archive" line; it gives -1 when the
// output does not start that way, and the concurrent sync test rejects that with EXPECT_GE.
int written_by(const TRun& sync) {
    const QRegularExpressionMatch m = QRegularExpression("^(\\d+) written to the archive").match(sync.out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST_F(ArchiveCli, EveryReadAndReportIsKeptAndGivenBack) {
    // Two separate runs read the same demo logger, yet the list below must hold three trips,
    // newest first, with trip 2 the only violated one.
    ASSERT_EQ(run({"--simulate", "demo", "trips"}).status, 0);
    const TRun report = run({"--simulate", "demo", "report"});
    ASSERT_EQ(report.status, 0) << report.err.toStdString();
    EXPECT_EQ(report.err, "");

    const TRun list = run({"archive", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    const auto trips = json_lines(list.out);
    ASSERT_EQ(trips.size(), 3u) << list.out.toStdString();
    for (std::size_t i = 0; i < trips.size(); ++i) {
        const QJsonObject& trip = trips[i];
        EXPECT_EQ(trip["serial"].toString(), "0042");
        EXPECT_EQ(trip["number"].toInt(), int(3 - i)); // newest first
        EXPECT_EQ(trip["violated"].toBool(), trip["number"].toInt() == 2);
        EXPECT_FALSE(trip["read_by"].toString().isEmpty());
        EXPECT_TRUE(trip["read_at"].toString().endsWith('Z'));
    }
    EXPECT_EQ(trips[0]["start"].toString(), "2026-03-07T06:00:00Z");
    EXPECT_EQ(trips[0]["t_max"].toDouble(), 6.875);

    // The newest trip's id is the key for show, report and original below; toInteger keeps it
    // whole even past int range.
    const QString id = QString::number(trips[0]["id"].toInteger());
    const auto shown = json_lines(run({"archive", "show", id, "--json"}).out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["readings"].toInt(), 2);
    ASSERT_EQ(shown[0]["reports"].toArray().size(), 1);
    EXPECT_EQ(shown[0]["reports"].toArray()[0].toObject()["number"].toString(), "240042-03");

    // Made again from the original record, it verifies; as handed out, it is the very file.
    ASSERT_EQ(run({"archive", "report", id, "-o", "again.pdf"}).status, 0);
    // A report made again from the archive must pass verify, while --as-handed-out must give back,
    // byte for byte, the file the report run wrote as 240042-03.pdf.
    EXPECT_EQ(run({"verify", "again.pdf"}).status, 0);
    ASSERT_EQ(run({"archive", "report", id, "--as-handed-out", "-o", "kept.pdf"}).status, 0);
    EXPECT_EQ(contents(dir.filePath("kept.pdf")), contents(dir.filePath("240042-03.pdf")));

    // The original record written back out holds the same trips as the logger.
    ASSERT_EQ(run({"archive", "original", id, "-o", "kept.dump"}).status, 0);
    // Both runs fix the UTC offset so that trip times print alike; the dump written out of the
    // archive must then list exactly what the simulated logger lists.
    const TRun from_dump = run({"--from-dump", "kept.dump", "--utc-offset", "+00:00", "trips", "--json"});
    const TRun from_logger = run({"--simulate", "demo", "--utc-offset", "+00:00", "trips", "--json"});
    EXPECT_EQ(from_dump.out, from_logger.out);

    const TRun status = run({"archive", "status"});
    EXPECT_EQ(status.status, 0) << status.err.toStdString();
    // Status lines are matched as a label, one or more spaces and a count, so a change in column
    // width does not break the check.
    EXPECT_TRUE(status.out.contains(QRegularExpression("Readings: +3\n"))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QRegularExpression("Trips: +3\n")));
    EXPECT_TRUE(status.out.contains(QRegularExpression("Spooled: +0 ")));

    // Exit codes used throughout: 1 where a request is well formed but fails, as with an id that
    // is not kept, and 2 where an argument cannot be taken, as with a non-numeric id or a date
    // word --since does not accept.
    EXPECT_EQ(run({"archive", "show", "999"}).status, 1);
    EXPECT_EQ(run({"archive", "show", "x"}).status, 2);
    EXPECT_EQ(run({"archive", "list", "--since", "yesterday"}).status, 2);
}

TEST_F(ArchiveCli, TurnedOffNothingIsKept) {
    // A config file that turns the archive off; only the second case uses it.
    QFile config(dir.filePath("off.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[archive]\nenabled=false\n");
    config.close();
    struct TCase {
        const char* what;
        QStringList arguments;
        QString config;
    };
    const std::vector<TCase> cases = {
        {"--no-archive", {"--no-archive", "--simulate", "demo", "report"}, {}},
        {"enabled=false", {"--simulate", "demo", "report"}, dir.filePath("off.conf")},
        {"a dump file is no read", {"--from-dump", "missing.dump", "trips"}, {}},
    };
    // Each case runs with its own config file, which is cleared before the list so that the check
    // reads the default archive; the run's exit status is ignored, since the missing dump may
    // fail, and only what the run left in the archive counts.
    for (const TCase& c : cases) {
        config_file = c.config;
        run(c.arguments);
        config_file.clear();
        EXPECT_TRUE(run({"archive", "list"}).out.contains("(no trips kept)")) << c.what;
    }
}

TEST_F(ArchiveCli, AnArchiveThatCannotBeWrittenSpoolsAndSyncWritesOnce) {
    // A plain file named not-a-folder makes every path below it impossible to create, so the
    // SQLite archive under it can never be opened and the report run has to spool.
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    archive_url = "sqlite://" + dir.filePath("not-a-folder/archive.sqlite");
    const TRun report = run({"--simulate", "demo", "report"});
    EXPECT_EQ(report.status, 0) << report.err.toStdString();
    EXPECT_EQ(report.out, "240042-03.pdf\n"); // the work goes on
    EXPECT_TRUE(report.err.contains("2 readings not yet archived")) << report.err.toStdString();
    EXPECT_TRUE(report.err.contains("archive sync"));
    // With the archive still unreachable, sync exits 1 and the spooled items stay.
    EXPECT_EQ(run({"archive", "sync"}).status, 1); // still down

    archive_url.clear(); // back: the default archive
    // A cleared archive_url means the default archive, which can be written; the first sync writes
    // both items and a second finds nothing, so no item is written twice.
    const TRun sync = run({"archive", "sync"});
    EXPECT_EQ(sync.status, 0) << sync.err.toStdString();
    EXPECT_EQ(sync.out, "2 written to the archive; 0 still waiting\n");
    EXPECT_EQ(run({"archive", "sync"}).out, "0 written to the archive; 0 still waiting\n");
    const TRun status = run({"archive", "status"});
    // The two spooled items count as one reading and one report; the list still shows the demo's
    // three trips.
    EXPECT_TRUE(status.out.contains(QRegularExpression("Readings: +1\n"))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QRegularExpression("Reports: +1\n")));
    EXPECT_EQ(json_lines(run({"archive", "list", "--json"}).out).size(), 3u);
}

// Several syncs of one spool at once: each item written once, each sync saying what it wrote itself.
TEST_F(ArchiveCli, SyncsAtOnceEachSayTrulyWhatTheyWrote) {
    constexpr int kItems = 30;
    {
        const auto device = demo_device();
        TArchiveSpool spool(spool_path(dir));
        QString error;
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(spool.put(reading_of(*device, "cli"), "down", &error)) << error.toStdString();
    }
    std::vector<std::unique_ptr<QProcess>> syncs;
    // Four processes are started back to back without waiting, so they work on the one spool
    // together.
    for (int s = 0; s < 4; ++s) {
        syncs.push_back(std::make_unique<QProcess>());
        syncs.back()->setProcessEnvironment(environment());
        syncs.back()->setWorkingDirectory(dir.path());
        syncs.back()->start(QStringLiteral(QUELLMARK_CLI), {"archive", "sync"});
    }
    int total = 0;
    for (auto& sync : syncs) {
        // Each gets up to 60 seconds; every one must end with nothing left waiting, and their
        // counts must add up to exactly 30, so an item counted by two syncs or by none shows up as
        // a wrong total.
        ASSERT_TRUE(sync->waitForFinished(60000));
        const TRun result{sync->exitCode(), QString::fromUtf8(sync->readAllStandardOutput()),
                          QString::fromUtf8(sync->readAllStandardError())};
        EXPECT_EQ(result.status, 0) << result.err.toStdString();
        EXPECT_TRUE(result.out.endsWith("; 0 still waiting\n")) << result.out.toStdString();
        const int written = written_by(result);
        EXPECT_GE(written, 0) << result.out.toStdString();
        total += written;
    }
    EXPECT_EQ(total, kItems);
    // The archive must then hold 30 readings, one for each spooled item.
    const TRun status = run({"archive", "status"});
    EXPECT_TRUE(status.out.contains(QRegularExpression(QStringLiteral("Readings: +%1\n").arg(kItems))))
        << status.out.toStdString();
}

// An item the archive refuses is set aside, listed with the archive's words, and offered again when asked;
// the items behind it are written.
TEST_F(ArchiveCli, ARefusedItemIsSetAsideListedAndRetried) {
    const auto device = demo_device();
    TArchiveItem refused = report_of(*device, 2, 0, {}, "cli");
    // With its trips cleared, the report names a trip the item no longer holds, which the archive
    // refuses.
    refused.trips.clear(); // it names a trip it does not hold
    {
        TArchiveSpool spool(spool_path(dir));
        QString error;
        // The refused item is spooled ahead of a good reading, to show that one refusal does not
        // hold back what follows it.
        ASSERT_TRUE(spool.put(refused, "down", &error));
        ASSERT_TRUE(spool.put(reading_of(*device, "cli"), "down", &error));
    }
    const TRun sync = run({"archive", "sync"});
    // Exit 1 although the reading was written: a refusal is a failure, yet nothing counts as still
    // waiting because the refused item is set aside.
    EXPECT_EQ(sync.status, 1);
    EXPECT_EQ(sync.out, "1 written to the archive; 0 still waiting\n");
    EXPECT_TRUE(sync.err.contains("1 items refused by the archive and set aside")) << sync.err.toStdString();

    const TRun status = run({"archive", "status"});
    EXPECT_TRUE(status.out.contains("Set aside:   1 refused by the archive")) << status.out.toStdString();
    // The set-aside item is listed by its envelope uid and serial, and the archive's own reason
    // follows.
    EXPECT_TRUE(status.out.contains(refused.envelope.uid + "  0042  spooled ")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("a report names trip 2, which the item does not hold"));
    EXPECT_EQ(run({"archive", "sync"}).out,
              "0 written to the archive; 0 still waiting\n"); // not offered again

    // Only --retry-refused offers the set-aside item again; it is refused again, so the run exits
    // 1 and writes nothing.
    const TRun retry = run({"archive", "sync", "--retry-refused"});
    EXPECT_EQ(retry.status, 1); // refused again
    EXPECT_EQ(retry.out, "1 refused items offered again\n0 written to the archive; 0 still waiting\n");
}

// A spool that cannot be read while the archive is down: the reading survives in a new spool, the old file
// is kept where the run says; where no spool can be made at all, the run fails and says why.
TEST_F(ArchiveCli, ACorruptSpoolLosesNoReadingWhileTheArchiveIsDown) {
    // The spool's folder is made first so that 4096 bytes of x can stand where the spool file
    // would be; those bytes are no SQLite database.
    QDir().mkpath(dir.filePath("data/Quellmark"));
    QFile corrupt(spool_path(dir));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, 'x'));
    corrupt.close();
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The archive is made unreachable as in the spool test, so the readings must go to a spool and
    // the corrupt file is in the way.
    archive_url = "sqlite://" + dir.filePath("not-a-folder/archive.sqlite");
    const TRun report = run({"--simulate", "demo", "report"});
    EXPECT_EQ(report.status, 0) << report.err.toStdString();
    // The run names the path it moved the unreadable spool to; the file there must still hold the
    // same 4096 bytes, so nothing of it was lost.
    const QRegularExpressionMatch moved =
        QRegularExpression("the spool could not be read; it was moved to (\\S+) and a new one started")
            .match(report.err);
    ASSERT_TRUE(moved.hasMatch()) << report.err.toStdString();
    EXPECT_EQ(contents(moved.captured(1)), QByteArray(4096, 'x'));
    EXPECT_TRUE(report.err.contains("2 readings not yet archived")) << report.err.toStdString();
    archive_url.clear();
    // Back on the default archive, the new spool's two items are written.
    EXPECT_EQ(run({"archive", "sync"}).out, "2 written to the archive; 0 still waiting\n");

    // No spool can be made: a file stands where its folder would be.
    archive_url = "sqlite://" + dir.filePath("not-a-folder/archive.sqlite");
    // The data folder is replaced by a plain file, so neither a spool nor its folder can be made
    // below it, while the archive stays unreachable.
    const QString data = dir.filePath("data");
    QDir(data).removeRecursively();
    QFile data_file(data);
    ASSERT_TRUE(data_file.open(QIODevice::WriteOnly));
    data_file.close();
    const TRun lost = run({"--simulate", "demo", "report"});
    // The report is still written and printed, but the run exits 1 because its readings went
    // nowhere.
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out, "240042-03.pdf\n"); // the report itself was handed out
    EXPECT_TRUE(lost.err.contains("readings could be neither archived nor spooled"))
        << lost.err.toStdString();
}

// The archive's lists show the newest 50 unless asked otherwise, and say how many more there are.
TEST_F(ArchiveCli, ListAndAuditShowTheNewestFiftyAndSayHowManyMore) {
    TArchiveLocation location;
    // The default archive's SQLite file is filled directly through TArchive, without the command
    // line; the tamper test below opens the same path.
    location.sqlite_path = dir.filePath("data/Quellmark/archive.sqlite");
    {
        TArchive archive(location);
        QString error;
        ASSERT_TRUE(archive.open(&error)) << error.toStdString();
        const auto device = demo_device();
        // Each copy of the demo reading has its trips moved 10 days (864000 seconds) further per
        // pass, so 20 passes give 60 trips at distinct times; pass 19 moves them by 190 days.
        for (int i = 0; i < 20; ++i) { // 60 trips, 20 readings
            TArchiveItem item = reading_of(*device, "cli");
            for (TArchivedTrip& trip : item.trips) {
                trip.start += 86400 * 10 * i;
                trip.end += 86400 * 10 * i;
            }
            ASSERT_TRUE(archive.store(item, &error)) << error.toStdString();
        }
    }
    const auto rows = [](const TRun& r) {
        // A trip row is a line of leading spaces, a number, two spaces and the serial 0042;
        // MultilineOption makes ^ match at the start of every line.
        return r.out.count(QRegularExpression("^ +\\d+  0042 ", QRegularExpression::MultilineOption));
    };
    struct TCase {
        QStringList arguments;
        int rows;
        QString more; // the last line; empty: none
    };
    const std::vector<TCase> cases = {
        {{"archive", "list"}, 50, "(10 more trips; --limit N or --all shows them)\n"},
        {{"archive", "list", "--limit", "5"}, 5, "(55 more trips; --limit N or --all shows them)\n"},
        {{"archive", "list", "--all"}, 60, {}},
        {{"archive", "list", "--serial", "0042", "--limit", "60"}, 60, {}},
    };
    for (const TCase& c : cases) {
        const TRun list = run(c.arguments);
        EXPECT_EQ(list.status, 0) << list.err.toStdString();
        EXPECT_EQ(rows(list), c.rows) << c.arguments.join(' ').toStdString();
        // endsWith on an empty string is always true, so the cases without a note are checked
        // again below for the absence of "more trips".
        EXPECT_EQ(list.out.endsWith(c.more), true) << list.out.right(80).toStdString();
        if (c.more.isEmpty()) {
            EXPECT_FALSE(list.out.contains("more trips"));
        }
    }
    const TRun json = run({"archive", "list", "--json"});
    EXPECT_EQ(json_lines(json.out).size(), 50u);
    // Under --json the note on further trips goes to stderr, so stdout holds only the 50 JSON
    // lines.
    EXPECT_TRUE(json.err.contains("(10 more trips")) << json.err.toStdString();
    // --all and --limit together contradict each other and exit 2.
    EXPECT_EQ(run({"archive", "list", "--all", "--limit", "3"}).status, 2);

    // 20 readings and the migrations' three entries: all of them within the newest 50.
    const TRun audit = run({"archive", "audit"});
    // The trail holds 23 entries, 20 readings and three from the migrations, so all fit the
    // default 50; --limit 10 shows 10 readings and leaves 23 - 10 = 13.
    EXPECT_EQ(audit.out.count("  reading  "), 20);
    EXPECT_FALSE(audit.out.contains("more entries")) << audit.out.right(80).toStdString();
    const TRun ten = run({"archive", "audit", "--limit", "10"});
    EXPECT_EQ(ten.out.count("  reading  "), 10);
    EXPECT_TRUE(ten.out.endsWith("(13 more entries; --limit N or --all shows them)\n"))
        << ten.out.toStdString();
    EXPECT_EQ(json_lines(run({"archive", "audit", "--all", "--json"}).out).size(), 23u);
}

// A report counts as handed out only where it was written as asked; the first handed out is the one given
// back as handed out, and every hand-out is listed.
TEST_F(ArchiveCli, OnlyAReportWrittenWhereAskedIsHandedOut) {
    // The first hand-out uses the summary variant so that its bytes differ from the second,
    // default report; the comparison at the end then tells which one was given back.
    ASSERT_EQ(run({"--simulate", "demo", "report", "--variant", "summary", "-o", "first.pdf"}).status, 0);
    ASSERT_EQ(run({"--simulate", "demo", "report", "-o", "second.pdf"}).status, 0);
    // --limit 1 lists only the newest trip.
    const auto trips = json_lines(run({"archive", "list", "--json", "--limit", "1"}).out);
    ASSERT_EQ(trips.size(), 1u);
    const QString id = QString::number(trips[0]["id"].toInteger());
    // Made again from the archive: no hand-out.
    ASSERT_EQ(run({"archive", "report", id, "-o", "again.pdf"}).status, 0);
    const TRun shown = run({"archive", "show", id});
    // Two hand-outs are listed, one for each report run; the report made again from the archive
    // must not add a third.
    EXPECT_EQ(shown.out.count("Handed out:  240042-03 "), 2) << shown.out.toStdString();
    ASSERT_EQ(run({"archive", "report", id, "--as-handed-out", "-o", "kept.pdf"}).status, 0);
    EXPECT_EQ(contents(dir.filePath("kept.pdf")), contents(dir.filePath("first.pdf")));
    EXPECT_NE(contents(dir.filePath("first.pdf")), contents(dir.filePath("second.pdf")));
    EXPECT_TRUE(run({"archive", "report", "--help"}).out.contains("The first PDF of this trip handed out"));
}

TEST_F(ArchiveCli, ACorruptArchiveStopsNoReadNorReport) {
    // An archive file of 4096 bytes of x, which SQLite cannot open as a database.
    QDir().mkpath(dir.filePath("data/Quellmark"));
    QFile corrupt(dir.filePath("data/Quellmark/archive.sqlite"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, 'x'));
    corrupt.close();
    const TRun report = run({"--simulate", "demo", "report"});
    // The read and report still succeed and hand out the PDF, with the archive's error on stderr;
    // only the archive's own list command fails on it.
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.out, "240042-03.pdf\n");
    EXPECT_TRUE(report.err.contains("not a database")) << report.err.toStdString();
    const TRun list = run({"archive", "list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_TRUE(list.err.contains("not a database")) << list.err.toStdString();
}

// Every change the command line makes to a logger is an entry of the audit trail: old and new values, the
// reason, whether the logger took it; never a password.
TEST_F(ArchiveCli, EachChangeIsAnAuditEntryWithItsReason) {
    // The saved settings have one byte edited below and are then put back, so the settings case
    // has a known old and new period.
    ASSERT_EQ(run({"--simulate", "demo", "settings", "save", "s.qsb"}).status, 0);
    QFile file(dir.filePath("s.qsb"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray record = file.readAll();
    record[51] = 10; // the period: 10 minutes
    file.seek(0);
    file.write(record);
    file.close();
    struct TCase {
        QStringList arguments;
        QByteArray input;
        const char* action;
        const char* change; // "field: old -> new" of its first entry
        bool accepted;
    };
    const std::vector<TCase> cases = {
        {{"--reason", "longer trip", "settings", "put", "s.qsb"},
         {},
         "settings",
         "Period: 1 min -> 10 min",
         true},
        {{"--reason", "verdict reviewed", "reset"}, {}, "reset", "thermo-monitor: OK -> RESET", true},
        {{"--reason", "new run", "start", "--at", "2027-01-01T10:00Z"},
         {},
         "start",
         "start time: 07.03.2026 06:00 (07.03.2026 06:00 UTC) -> 01.01.2027 10:01 (01.01.2027 10:01 UTC)",
         true},
        {{"--reason", "handed over", "password"},
         "582947\n246810\n",
         "password",
         "password:  -> changed",
         true},
        {{"login"}, "111111\n", "login", "mode:  -> CLIENT", false},
        {{"--reason", "route", "text", "set", "Склад 7"}, {}, "text", "accompanying text:  -> Склад 7", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.action);
        // Every case runs against the demo at UTC, so the start-time text in its case is fixed;
        // stdin input is passed only where the command asks for it.
        run(QStringList{"--simulate", "demo", "--utc-offset", "+00:00"} + c.arguments,
            c.input.isEmpty() ? QByteArray() : c.input);
        const auto entries = json_lines(run({"archive", "audit", "--json", "--serial", "0042"}).out);
        ASSERT_FALSE(entries.empty());
        // The newest entries are this change's; a settings change has one a field, the period's first.
        const QJsonObject* found = nullptr;
        // The loop keeps the last entry, in list order, that matches both action and change, so an
        // entry of the same action for another field does not end the search.
        for (const QJsonObject& e : entries)
            if (e["action"].toString() == c.action && e["field"].toString() + ": " +
                                                              e["old_value"].toString() + " -> " +
                                                              e["new_value"].toString() ==
                                                          QString::fromUtf8(c.change))
                found = &e;
        ASSERT_NE(found, nullptr) << entries.front()["field"].toString().toStdString();
        EXPECT_EQ((*found)["accepted"].toBool(), c.accepted);
        const QString reason =
            c.arguments.size() > 1 && c.arguments[0] == "--reason" ? c.arguments[1] : QString();
        EXPECT_EQ((*found)["reason"].toString(), reason);
        EXPECT_FALSE((*found)["user"].toString().isEmpty());
    }
    const TRun audit = run({"archive", "audit"});
    // Neither digit string typed at a password or login prompt may appear anywhere in the text
    // trail.
    EXPECT_FALSE(audit.out.contains("246810")) << "a password in the trail";
    EXPECT_FALSE(audit.out.contains("111111"));
    // After all these entries the archive must still verify.
    EXPECT_EQ(run({"archive", "verify"}).status, 0);

    // A change without a reason, where the settings want one, is refused before the logger is touched.
    QFile config(dir.filePath("strict.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[audit]\nrequire_reason=true\n");
    config.close();
    config_file = dir.filePath("strict.conf");
    // With require_reason set, reset without --reason exits 2 and names the reason; the same reset
    // with a reason then passes.
    const TRun refused = run({"--simulate", "demo", "reset"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains("reason")) << refused.err.toStdString();
    EXPECT_EQ(run({"--simulate", "demo", "--reason", "checked", "reset"}).status, 0);
}

// A product's budget from the command line: each change a new version with what was and why, what does
// not hold refused with its reason, and the archive intact after it.
TEST_F(ArchiveCli, AProductIsVersionedAndEachChangeAudited) {
    struct TCase {
        QStringList arguments;
        int status;
        const char* said; // in the output or the error
    };
    // The cases run in order and build on each other: version 1 is added, a second add, two bad
    // changes and an unreadable band are refused, then version 2 replaces the 72 h band with 96 h.
    const std::vector<TCase> cases = {
        {{"--reason", "new", "archive", "product", "add", "Vaccine A", "--label", "2:8", "--band",
          "8:25:72h:SR-114", "--band", ":2:0", "--reference", "SR-114"},
         0,
         "kept Vaccine A, version 1"},
        {{"--reason", "again", "archive", "product", "add", "Vaccine A", "--label", "2:8", "--reference",
          "SR-1"},
         1,
         "exists already"},
        {{"archive", "product", "change", "Vaccine A", "--label", "2:8", "--reference", "SR-115"},
         1,
         "with the reason"},
        {{"--reason", "x", "archive", "product", "change", "Vaccine A", "--label", "2:8", "--band", "5:25:1h",
          "--reference", "SR-115"},
         1,
         "overlaps"},
        {{"--reason", "x", "archive", "product", "add", "B", "--label", "2:8", "--band", "8:25:soon",
          "--reference", "R"},
         2,
         "--band"},
        {{"--reason", "new study", "archive", "product", "change", "Vaccine A", "--label", "2:8", "--band",
          "8:25:96h:SR-115", "--reference", "SR-115"},
         0,
         "kept Vaccine A, version 2"},
        {{"archive", "product", "show", "Vaccine A"}, 0, "8..25 °C: 96 h allowed"},
        {{"archive", "product", "show", "Vaccine A", "--version", "1"}, 0, "8..25 °C: 72 h allowed"},
        {{"archive", "product", "show", "Nothing"}, 1, "no product Nothing"},
    };
    for (const TCase& c : cases) {
        const TRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments.join(' ').toStdString() << ": " << r.err.toStdString();
        // A case's expected words may come on stdout or stderr, so both are searched together.
        EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(c.said)))
            << c.arguments.join(' ').toStdString() << ": " << (r.out + r.err).toStdString();
    }
    const auto listed = json_lines(run({"archive", "product", "list", "--json"}).out);
    ASSERT_EQ(listed.size(), 1u);
    // Only one product is listed, at its newest version.
    EXPECT_EQ(listed[0]["version"].toInt(), 2);
    const auto entries = json_lines(run({"archive", "audit", "--json", "--limit", "1"}).out);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["reason"].toString(), "new study");
    // The newest audit entry is the version 2 change: its values hold the band's hours in seconds,
    // 72 × 3600 = 259200 and 96 × 3600 = 345600.
    EXPECT_TRUE(entries[0]["old_value"].toString().contains("259200"))
        << entries[0]["old_value"].toString().toStdString();
    EXPECT_TRUE(entries[0]["new_value"].toString().contains("345600"));
    EXPECT_EQ(run({"archive", "verify"}).status, 0);
}

// A shipment of the demo's trips: its exposure comes from the kept readings (the violated trip's freeze
// uses a band that allows none), a trip is in one shipment at a time, and the archive stays intact.
TEST_F(ArchiveCli, AShipmentShowsItsExposureAndKeepsATripInOneShipment) {
    // A shipment needs the demo's three trips and the product in the archive before it can be
    // made.
    ASSERT_EQ(run({"--simulate", "demo", "trips"}).status, 0);
    ASSERT_EQ(run({"--reason", "new", "archive", "product", "add", "Vaccine A", "--label", "2:8", "--band",
                   "8:25:72h", "--band", ":2:0", "--reference", "SR-114"})
                  .status,
              0);
    QStringList ids;
    for (const QJsonObject& trip : json_lines(run({"archive", "list", "--json"}).out))
        ids << QString::number(trip["id"].toInteger());
    ASSERT_EQ(ids.size(), 3);
    // A shipment for an unknown product fails with 1 and is not made, so WB-1 can still be made
    // next.
    EXPECT_EQ(run({"archive", "shipment", "new", "WB-1", "--product", "Nothing"}).status, 1);
    ASSERT_EQ(run({"archive", "shipment", "new", "WB-1", "--product", "Vaccine A"}).status, 0);
    ASSERT_EQ(run({"archive", "shipment", "new", "WB-2", "--product", "Vaccine A"}).status, 0);
    const TRun added = run(QStringList{"archive", "shipment", "add", "WB-1"} + ids);
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    EXPECT_EQ(added.out, "shipment WB-1: 3 trips added\n");
    const TRun twice = run({"archive", "shipment", "add", "WB-2", ids[0]});
    // A trip already in WB-1 cannot be added to WB-2 as well.
    EXPECT_EQ(twice.status, 1);
    EXPECT_TRUE(twice.err.contains("another shipment")) << twice.err.toStdString();

    const auto shown = json_lines(run({"archive", "shipment", "show", "WB-1", "--json"}).out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["trips"].toArray().size(), 3);
    EXPECT_EQ(shown[0]["verdict"].toString(), "budget exceeded");
    const QJsonArray bands = shown[0]["bands"].toArray();
    ASSERT_EQ(bands.size(), 2);
    EXPECT_EQ(bands[0]["used_s"].toDouble(), 0);
    // The second band, which allows no time, holds the violated trip's freeze, so its time left is
    // below zero and the verdict is budget exceeded.
    EXPECT_GT(bands[1]["used_s"].toDouble(), 0) << "the violated trip's freeze";
    EXPECT_LT(bands[1]["left_s"].toDouble(), 0);
    EXPECT_GT(shown[0]["unknown_s"].toDouble(), 0) << "days between the legs nobody measured";

    // Once removed from WB-1, the trip may join WB-2, leaving two trips in WB-1 and one in WB-2.
    ASSERT_EQ(run({"archive", "shipment", "remove", "WB-1", ids[0]}).status, 0);
    ASSERT_EQ(run({"archive", "shipment", "add", "WB-2", ids[0]}).status, 0);
    const auto listed = json_lines(run({"archive", "shipment", "list", "--json"}).out);
    ASSERT_EQ(listed.size(), 2u);
    for (const QJsonObject& row : listed)
        EXPECT_EQ(row["trips"].toArray().size(), row["shipment"].toString() == "WB-1" ? 2 : 1);
    const TRun verified = run({"archive", "verify"});
    EXPECT_EQ(verified.status, 0) << verified.err.toStdString();
}

TEST_F(ArchiveCli, VerifyFindsATamperedArchiveAndHeadIsTheNewestEntry) {
    ASSERT_EQ(run({"--simulate", "demo", "report"}).status, 0);
    const TRun verify = run({"archive", "verify"});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    const QString head = run({"archive", "head"}).out.trimmed();
    // The head printed alone is 64 characters long and must be the one verify ends with and the
    // one in the JSON form.
    EXPECT_EQ(head.size(), 64);
    EXPECT_TRUE(verify.out.endsWith("head " + head + "\n")) << verify.out.toStdString();
    const auto json = json_lines(run({"archive", "head", "--json"}).out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["head"].toString(), head);
    EXPECT_GE(json[0]["entries"].toInteger(), 3);
    EXPECT_TRUE(json[0]["at"].toString().endsWith("Z"));
    // A head kept elsewhere: found, with how many entries follow it (the reset's); one that is not there
    // fails.
    ASSERT_EQ(run({"--simulate", "demo", "--reason", "checked", "reset"}).status, 0);
    // After the reset adds one more entry, verifying against the earlier head finds it in the
    // chain and counts the single entry after it.
    const TRun later = run({"archive", "verify", "--head", head});
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    EXPECT_TRUE(later.out.endsWith("; 1 entry follows it\n")) << later.out.toStdString();
    // A head of the right form that is no entry of the chain exits 1; one that is not a hash at
    // all is an argument error and exits 2.
    const TRun missing = run({"archive", "verify", "--head", QString(64, QLatin1Char('0'))});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("is no entry of the chain")) << missing.err.toStdString();
    EXPECT_EQ(run({"archive", "verify", "--head", "not-a-hash"}).status, 2);
    {
        // A separate Qt connection named tamper changes trip rows behind the archive's back; the
        // block ends db before removeDatabase, since Qt wants no live QSqlDatabase handle when a
        // connection is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        db.setDatabaseName(dir.filePath("data/Quellmark/archive.sqlite"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec("UPDATE trip SET violated = 0"));
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
    const TRun tampered = run({"archive", "verify"});
    // verify must then fail and speak of an entry.
    EXPECT_EQ(tampered.status, 1);
    EXPECT_TRUE(tampered.err.contains("entry")) << tampered.err.toStdString();
    // roles prints SQL for a role named station: select and insert on the listed tables, execute
    // on the chain-lock function and three timeouts, but no insert on schema_version.
    const TRun roles = run({"archive", "roles", "station"});
    for (const char* line :
         {"GRANT SELECT, INSERT ON content, reading, trip, reading_trip, report, product, shipment, "
          "shipment_trip, signature TO \"station\"",
          "GRANT EXECUTE ON FUNCTION qm_chain_lock()", "ALTER ROLE \"station\" SET lock_timeout",
          "ALTER ROLE \"station\" SET statement_timeout",
          "ALTER ROLE \"station\" SET idle_in_transaction_session_timeout"})
        EXPECT_TRUE(roles.out.contains(QLatin1String(line))) << line << "\n" << roles.out.toStdString();
    EXPECT_FALSE(roles.out.contains("INSERT ON schema_version")) << roles.out.toStdString();
    // A role name that holds SQL is refused as an argument, exit 2.
    EXPECT_EQ(run({"archive", "roles", "x; DROP TABLE trip"}).status, 2);
}

TEST_F(ArchiveCli, RadioReportsAndSamplesAreKept) {
    sim_speed = 30; // the radio loggers' minutes in seconds
    const TRun report = run({"--simulate", "radio", "radio", "report", "R102", "--timeout", "600"});
    ASSERT_EQ(report.status, 0) << report.err.toStdString();
    std::vector<QJsonObject> radio_trips;
    for (const QJsonObject& trip : json_lines(run({"archive", "list", "--json"}).out))
        if (trip["serial"].toString() == "R102")
            radio_trips.push_back(trip);
    ASSERT_EQ(radio_trips.size(), 1u);
    EXPECT_EQ(radio_trips[0]["origin"].toString(), "radio");
    // The radio trip's origin is radio, so archive original exits 1: there is no USB record to
    // write out.
    const QString id = QString::number(radio_trips[0]["id"].toInteger());
    // Its original record is the radio report, not a USB read: nothing to make a dump of.
    const TRun original = run({"archive", "original", id, "-o", "r.dump"});
    EXPECT_EQ(original.status, 1);
    EXPECT_TRUE(original.err.contains("no original USB record")) << original.err.toStdString();
    // The master's read, and at least one ping's samples besides the report.
    const TRun status = run({"archive", "status"});
    const QRegularExpressionMatch readings = QRegularExpression("Readings: +(\\d+)\n").match(status.out);
    ASSERT_TRUE(readings.hasMatch()) << status.out.toStdString();
    EXPECT_GE(readings.captured(1).toInt(), 3);
}

// Three stations at one archive, each handed the same three loggers at once: each trip is kept once.
TEST_F(ArchiveCli, ThreeStationsAtOnceKeepEveryTripOnce) {
    std::unique_ptr<TScratchDatabase> postgres;
    // The empty URL stands for the default archive; the scratch database is added only when a
    // server is named or required, so the stations run once or twice.
    QStringList urls{QString()};
    if (TScratchDatabase::server_named() || TScratchDatabase::server_required()) {
        postgres = std::make_unique<TScratchDatabase>();
        ASSERT_TRUE(postgres->ok()) << postgres->error().toStdString();
        urls << postgres->url();
    }
    for (const QString& url : urls) {
        // archive_url is set for each pass, so the stations, the list and the status below all use
        // the same archive.
        archive_url = url;
        std::vector<std::unique_ptr<QProcess>> stations;
        // Three watch processes simulate the same rack of three loggers, each writing into its own
        // output folder.
        for (int s = 0; s < 3; ++s) {
            stations.push_back(std::make_unique<QProcess>());
            stations.back()->setProcessEnvironment(environment());
            stations.back()->setWorkingDirectory(dir.path());
            stations.back()->start(
                QStringLiteral(QUELLMARK_CLI),
                {"--simulate", "rack:3", "watch", "--out-dir", QStringLiteral("out%1").arg(s)});
        }
        for (auto& station : stations) {
            QByteArray out;
            // Each station's output is read through up to 600 waits of 100 ms, about a minute,
            // until three .pdf names have appeared.
            for (int waited = 0; out.count(".pdf") < 3 && waited < 600; ++waited) {
                station->waitForReadyRead(100);
                out += station->readAllStandardOutput();
            }
            EXPECT_EQ(out.count(".pdf"), 3) << out.toStdString();
            // The station is stopped with terminate and must still exit 0 within 20 seconds.
            station->terminate();
            ASSERT_TRUE(station->waitForFinished(20000));
            const QByteArray err = station->readAllStandardError();
            EXPECT_EQ(station->exitCode(), 0) << err.toStdString();
            // Stations starting together on a new archive say nothing of each other on stderr.
            EXPECT_FALSE(err.contains("NOTICE")) << err.toStdString();
            EXPECT_FALSE(err.contains("Unable to free statement")) << err.toStdString();
        }
        const auto trips = json_lines(run({"archive", "list", "--json"}).out);
        // Every logger was read by all three stations, yet each trip is kept once: 3 trips, while
        // readings and reports count 3 × 3 = 9.
        EXPECT_EQ(trips.size(), 3u) << url.toStdString();
        for (const QJsonObject& trip : trips)
            EXPECT_EQ(trip["origin"].toString(), "station");
        const TRun status = run({"archive", "status"});
        EXPECT_TRUE(status.out.contains(QRegularExpression("Readings: +9\n"))) << status.out.toStdString();
        EXPECT_TRUE(status.out.contains(QRegularExpression("Reports: +9\n"))) << status.out.toStdString();
    }
}

} // namespace
} // namespace qm
