// The records archive on both back ends: SQLite always, PostgreSQL on a real server where one is named.
#include "ScratchDatabase.h"
#include "archive/Archive.h"
#include "archive/ArchiveSpool.h"
#include "archive/ArchiveWriter.h"
#include "report/ReportBuilder.h"
#include "sim/Scenarios.h"
#include "sim/SimLogger.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace qm {
namespace {

using TBackend = TArchiveLocation::TBackend;

const QByteArray kPassword = "582947";

// The demo logger as a read leaves it: three trips, the second violated.
std::unique_ptr<TDevice> demo_device() {
    TSimLogger logger(demo_logger_setup(kPassword));
    auto device = std::make_unique<TDevice>(kPassword);
    device->info = logger.info();
    device->take_log_image(logger.log_image());
    return device;
}

QByteArray bytes_of(const void* data, std::size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

std::vector<int> numbers(const std::vector<TArchive::TTripRow>& rows) {
    std::vector<int> out;
    for (const auto& row : rows)
        out.push_back(row.number);
    return out;
}

class ArchiveTest : public ::testing::TestWithParam<TBackend> {
protected:
    void SetUp() override {
        if (postgres()) {
            scratch = std::make_unique<TScratchDatabase>();
            if (!scratch->ok()) {
                if (TScratchDatabase::server_required())
                    FAIL() << scratch->error().toStdString();
                GTEST_SKIP() << "PostgreSQL case skipped: " << scratch->error().toStdString();
            }
            location = scratch->location();
        } else {
            location.sqlite_path = dir.filePath("archive.sqlite");
        }
    }

    bool postgres() const { return GetParam() == TBackend::Postgres; }

    std::unique_ptr<TArchive> opened() {
        auto archive = std::make_unique<TArchive>(location);
        QString error;
        EXPECT_TRUE(archive->open(&error)) << error.toStdString();
        return archive;
    }

    // A change made behind the archive's back.
    void tamper(const QString& sql) {
        QString error;
        const bool ok = postgres() ? scratch->execute(sql, &error) : execute_sqlite(location.sqlite_path, sql, &error);
        ASSERT_TRUE(ok) << error.toStdString();
    }

    TArchive::TStatus status(TArchive& archive) {
        QString error;
        const auto s = archive.status(&error);
        EXPECT_TRUE(s.has_value()) << error.toStdString();
        return s.value_or(TArchive::TStatus{});
    }

    std::vector<TArchive::TTripRow> trips(TArchive& archive, const TArchive::TTripFilter& filter = {}) {
        QString error;
        const auto rows = archive.trips(filter, &error);
        EXPECT_TRUE(rows.has_value()) << error.toStdString();
        return rows.value_or(std::vector<TArchive::TTripRow>{});
    }

    // Reads, a report and a change, as a day at a station leaves them.
    void keep_a_day(TArchive& archive) {
        QString error;
        ASSERT_TRUE(archive.store(reading_of(*demo, QStringLiteral("cli")), &error)) << error.toStdString();
        set_report_observer({});
        const std::vector<uint8_t> pdf = build_trip_report(*demo, 2, REPORT_FULL, &error);
        ASSERT_TRUE(archive.store(report_of(*demo, 2, REPORT_FULL, pdf, QStringLiteral("cli")), &error))
            << error.toStdString();
        TParameters longer = demo->settings;
        longer.period = 10;
        ASSERT_TRUE(archive.store(change_of(QStringLiteral("0042"), QStringLiteral("settings"),
                                            settings_changes(demo->settings, longer), QStringLiteral("longer trip"),
                                            true, QStringLiteral("cli")),
                                  &error))
            << error.toStdString();
    }

    void refuse_logger_9999();

    QTemporaryDir dir;
    std::unique_ptr<TScratchDatabase> scratch;
    TArchiveLocation location;
    std::unique_ptr<TDevice> demo = demo_device();
};

TEST_P(ArchiveTest, EachReadIsAReadingButEachTripIsKeptOnce) {
    auto archive = opened();
    QString error;
    const TArchiveItem first = reading_of(*demo, QStringLiteral("cli"));
    ASSERT_TRUE(archive->store(first, &error)) << error.toStdString();
    ASSERT_TRUE(archive->store(reading_of(*demo, QStringLiteral("tray")), &error)) << error.toStdString();

    const TArchive::TStatus s = status(*archive);
    EXPECT_EQ(s.readings, 2);
    EXPECT_EQ(s.trips, 3);
    EXPECT_EQ(s.records, 2); // the information record and the log image, once each
    const auto rows = trips(*archive);
    ASSERT_EQ(numbers(rows), (std::vector<int>{3, 2, 1})); // newest first
    for (const auto& row : rows) {
        EXPECT_EQ(row.serial, "0042");
        EXPECT_EQ(row.violated, row.number == 2);
        EXPECT_EQ(row.read_by, first.envelope.os_user);
        EXPECT_EQ(row.origin, "cli"); // the first read that brought it
    }
    const auto kept = archive->trip(rows.front().id, &error);
    ASSERT_TRUE(kept) << error.toStdString();
    EXPECT_EQ(kept->readings, 2);
    EXPECT_EQ(kept->points, int(demo->trips.back()->points.size()));
    EXPECT_FLOAT_EQ(float(kept->t_max), demo->trips.back()->t_max);
}

TEST_P(ArchiveTest, FiltersFindTheTripsAsked) {
    auto archive = opened();
    QString error;
    ASSERT_TRUE(archive->store(reading_of(*demo, QStringLiteral("cli")), &error)) << error.toStdString();
    struct TCase {
        const char* what;
        TArchive::TTripFilter filter;
        std::vector<int> expected;
    };
    const auto date = [](const char* text) { return parse_archive_date(QString::fromLatin1(text)); };
    const std::vector<TCase> cases = {
        {"everything", {}, {3, 2, 1}},
        {"its serial", {.serial = QStringLiteral("0042")}, {3, 2, 1}},
        {"another serial", {.serial = QStringLiteral("9999")}, {}},
        {"a serial that is SQL", {.serial = QStringLiteral("0042' OR '1'='1")}, {}},
        {"violated only", {.violated_only = true}, {2}},
        {"since", {.since = date("2026-03-04")}, {3, 2}},
        {"until", {.until = date("2026-03-04")}, {1}},
        {"a time with its zone", {.since = date("2026-03-04T09:00:00+03:00"), .until = date("2026-03-05")}, {2}},
        {"limit and offset", {.limit = 1, .offset = 1}, {2}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(numbers(trips(*archive, c.filter)), c.expected) << c.what;
}

TEST_P(ArchiveTest, AnItemOfferedAgainIsKeptOnce) {
    auto archive = opened();
    QString error;
    const TArchiveItem reading = reading_of(*demo, QStringLiteral("cli"));
    std::vector<uint8_t> pdf;
    set_report_observer({});
    pdf = build_trip_report(*demo, 2, REPORT_FULL, &error);
    ASSERT_FALSE(pdf.empty()) << error.toStdString();
    const TArchiveItem report = report_of(*demo, 2, REPORT_FULL, pdf, QStringLiteral("cli"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(archive->store(reading, &error)) << error.toStdString();
        ASSERT_TRUE(archive->store(report, &error)) << error.toStdString();
    }
    const TArchive::TStatus s = status(*archive);
    EXPECT_EQ(s.readings, 1);
    EXPECT_EQ(s.reports, 1);
    EXPECT_EQ(s.trips, 3);

    const auto rows = trips(*archive, {.violated_only = true});
    ASSERT_EQ(rows.size(), 1u);
    const auto reports = archive->reports_of(rows.front().id, &error);
    ASSERT_TRUE(reports) << error.toStdString();
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ(reports->front().number, "240042-02");
    EXPECT_EQ(reports->front().validation_key.size(), 16);
    EXPECT_EQ(archive->pdf(reports->front().id, &error), bytes_of(pdf.data(), pdf.size()));
}

TEST_P(ArchiveTest, TheOriginalRecordIsKeptByteForByte) {
    auto archive = opened();
    QString error;
    ASSERT_TRUE(archive->store(reading_of(*demo, QStringLiteral("cli")), &error)) << error.toStdString();
    const auto rows = trips(*archive);
    ASSERT_FALSE(rows.empty());
    const auto original = archive->original_of(rows.back().id, &error);
    ASSERT_TRUE(original) << error.toStdString();
    EXPECT_EQ(original->kind, "usb");
    EXPECT_EQ(original->info_record, bytes_of(&*demo->info, sizeof(*demo->info)));
    EXPECT_EQ(original->log_record, bytes_of(demo->log_image->data(), demo->log_image->size()));
}

TEST_P(ArchiveTest, ANewerSchemaIsRefusedAndLeftAsItIs) {
    QString error;
    opened()->store(reading_of(*demo, QStringLiteral("cli")), &error);
    tamper(QStringLiteral("INSERT INTO schema_version (version, migrated_at) VALUES (99, 0)"));

    TArchive newer(location);
    EXPECT_FALSE(newer.open(&error));
    EXPECT_NE(error.indexOf(QLatin1String("newer")), -1) << error.toStdString();
    EXPECT_FALSE(newer.is_open());

    // Once it is our version again, everything is as it was.
    tamper(QStringLiteral("DELETE FROM schema_version WHERE version = 99"));
    auto archive = opened();
    EXPECT_EQ(status(*archive).readings, 1);
    EXPECT_EQ(status(*archive).schema_version, TArchive::kSchemaVersion);
}

TEST_P(ArchiveTest, StationsWritingAtOnceKeepEveryTripOnce) {
    // A new archive: the stations race to make the schema too.
    constexpr int kStations = 4;
    constexpr int kReads = 60; // hundreds of entries from writers at once
    std::vector<std::thread> stations;
    std::vector<QString> errors(kStations);
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            TArchive archive(location);
            if (!archive.open(&errors[std::size_t(s)]))
                return;
            for (int r = 0; r < kReads; ++r)
                if (!archive.store(reading_of(*demo, QStringLiteral("station")), &errors[std::size_t(s)]))
                    return;
        });
    for (std::thread& t : stations)
        t.join();
    for (const QString& e : errors)
        EXPECT_TRUE(e.isEmpty()) << e.toStdString();
    auto archive = opened();
    EXPECT_EQ(status(*archive).readings, kStations * kReads);
    EXPECT_EQ(status(*archive).trips, 3);
    // One chain, never forked: every reading's entry after the migration's.
    const TArchive::TVerification verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    EXPECT_EQ(verified.entries, kStations * kReads + 1);
}

TEST_P(ArchiveTest, TheAuditTrailBindsEveryReadingReportAndChange) {
    auto archive = opened();
    keep_a_day(*archive);
    QString error;
    const auto entries = archive->audit({.serial = QStringLiteral("0042")}, &error);
    ASSERT_TRUE(entries) << error.toStdString();
    ASSERT_EQ(entries->size(), 5u); // newest first: three settings fields, the report, the reading
    EXPECT_EQ(entries->at(0).action, "settings");
    EXPECT_EQ(entries->at(0).reason, "longer trip");
    QStringList fields;
    for (int i = 0; i < 3; ++i)
        fields << entries->at(std::size_t(i)).field + ": " + entries->at(std::size_t(i)).old_value + " -> " +
                      entries->at(std::size_t(i)).new_value;
    EXPECT_TRUE(fields.contains("Period: 1 min -> 10 min")) << fields.join(" | ").toStdString();
    EXPECT_EQ(entries->at(3).action, "report");
    EXPECT_EQ(entries->at(4).action, "reading");
    EXPECT_EQ(entries->at(4).new_value, sha256_hex(QByteArray(reinterpret_cast<const char*>(demo->log_image->data()),
                                                              qsizetype(demo->log_image->size()))));
    for (std::size_t i = 0; i + 1 < entries->size(); ++i)
        EXPECT_EQ(entries->at(i).prev_hash, entries->at(i + 1).hash);

    int64_t reported = 0;
    const TArchive::TVerification verified = archive->verify([&](int64_t done, int64_t) { reported = done; });
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    EXPECT_EQ(verified.entries, 6); // and the migration's
    EXPECT_EQ(reported, 6);
    EXPECT_EQ(archive->head(&error), verified.head);
    EXPECT_EQ(verified.head, entries->front().hash);
}

TEST_P(ArchiveTest, VerifyNamesWhatWasAlteredOrRemoved) {
    struct TCase {
        const char* what;
        QStringList statements;
        const char* said;
    };
    const QString pdf_byte = postgres()
                                 ? QStringLiteral("UPDATE content SET bytes = overlay(bytes placing '\\x41'::bytea "
                                                  "from 200 for 1) WHERE kind = 'pdf'")
                                 : QStringLiteral("UPDATE content SET bytes = substr(bytes, 1, 199) || X'41' || "
                                                  "substr(bytes, 201) WHERE kind = 'pdf'");
    const std::vector<TCase> cases = {
        {"a kept value", {"UPDATE trip SET t_max = 99 WHERE number = 2"}, "reading"},
        {"an entry removed", {"DELETE FROM audit_entry WHERE action = 'report'"}, "does not follow"},
        {"the newest entry removed",
         {"DELETE FROM audit_entry WHERE id = (SELECT MAX(id) FROM audit_entry)"}, "is bound by no entry"},
        {"an entry's reason", {"UPDATE audit_entry SET reason = 'other' WHERE action = 'settings'"}, "was changed"},
        {"a kept PDF byte", {pdf_byte}, "pdf"},
        {"a reading removed",
         {"DELETE FROM reading_trip", "DELETE FROM reading"}, "its reading is gone"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on an archive of its own.
        if (postgres()) {
            scratch = std::make_unique<TScratchDatabase>();
            ASSERT_TRUE(scratch->ok()) << scratch->error().toStdString();
            location = scratch->location();
        } else {
            location.sqlite_path = dir.filePath(QStringLiteral("case%1.sqlite").arg(++n));
        }
        keep_a_day(*opened());
        if (c.what == std::string("the newest entry removed"))
            tamper(QStringLiteral("DELETE FROM audit_entry WHERE action = 'settings'")); // the report's is newest
        for (const QString& statement : c.statements)
            tamper(statement);
        const TArchive::TVerification verified = opened()->verify();
        EXPECT_FALSE(verified.intact);
        EXPECT_TRUE(verified.problem.contains(QLatin1String(c.said))) << verified.problem.toStdString();
    }
}

TEST_P(ArchiveTest, AnArchiveWithoutATrailMigratesAndBindsWhatItHolds) {
    keep_a_day(*opened());
    // The archive as the first schema left it: no trail.
    tamper(QStringLiteral("DROP TABLE audit_entry"));
    tamper(QStringLiteral("DELETE FROM schema_version WHERE version = 2"));
    auto archive = opened();
    const TArchive::TVerification verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    QString error;
    const auto entries = archive->audit({}, &error);
    ASSERT_TRUE(entries);
    QStringList actions;
    for (const auto& e : *entries)
        actions << e.action + "/" + e.field;
    EXPECT_EQ(actions, (QStringList{"migration/schema_version", "report/bound at migration",
                                    "reading/bound at migration"}));
    EXPECT_EQ(entries->front().old_value, "1");
    EXPECT_EQ(entries->front().new_value, "2");
}

TEST_P(ArchiveTest, ReadingsWaitInTheSpoolWhileTheArchiveIsDownAndAreWrittenOnce) {
    opened();
    const QString spool = dir.filePath("spool.sqlite");
    TArchiveLocation down = location;
    std::unique_ptr<QSqlDatabase> holder;
    const QString holder_name = QStringLiteral("holder");
    if (postgres()) {
        down.host = QStringLiteral("127.0.0.1");
        down.port = 1; // nothing listens there: the server is down
    } else {
        // Another program holds the file's write lock for longer than the writer waits.
        down.busy_timeout_ms = 100;
        holder = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder_name));
        holder->setDatabaseName(location.sqlite_path);
        ASSERT_TRUE(holder->open());
        ASSERT_TRUE(QSqlQuery(*holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    {
        TArchiveWriter writer(down, spool);
        writer.submit(reading_of(*demo, QStringLiteral("cli")));
        writer.flush();
        EXPECT_EQ(writer.state().spooled, 1);
        EXPECT_EQ(writer.state().written, 0);
        EXPECT_FALSE(writer.state().problem.isEmpty());
    }
    if (holder) {
        QSqlQuery(*holder).exec(QStringLiteral("ROLLBACK"));
        holder->close();
        holder.reset();
        QSqlDatabase::removeDatabase(holder_name);
    }
    for (int run = 0; run < 2; ++run) { // the archive is back: the spool is written at start, once
        TArchiveWriter writer(location, spool);
        writer.flush();
        EXPECT_EQ(writer.state().spooled, 0);
        EXPECT_EQ(writer.state().written, run == 0 ? 1 : 0);
    }
    auto archive = opened();
    EXPECT_EQ(status(*archive).readings, 1);
    EXPECT_EQ(status(*archive).trips, 3);
}

// An archive rule of the test's own: a reading of logger 9999 breaks it, as the archive's own rules break
// for an item that cannot be kept however often it is offered.
void ArchiveTest::refuse_logger_9999() {
    if (postgres()) {
        tamper(QStringLiteral(
            "CREATE FUNCTION refuse_9999() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "RAISE EXCEPTION 'logger 9999 is not kept' USING ERRCODE = 'check_violation'; END $$"));
        tamper(QStringLiteral("CREATE TRIGGER refuse_9999 BEFORE INSERT ON reading FOR EACH ROW WHEN "
                              "(NEW.serial = '9999') EXECUTE FUNCTION refuse_9999()"));
    } else {
        tamper(QStringLiteral("CREATE TRIGGER refuse_9999 BEFORE INSERT ON reading WHEN NEW.serial = '9999' "
                              "BEGIN SELECT RAISE(ABORT, 'logger 9999 is not kept'); END"));
    }
}

// Items the archive refuses are set aside with its words and never hold back the items behind them;
// `retry_refused` puts them back in line, and they are refused again.
TEST_P(ArchiveTest, AnItemTheArchiveRefusesIsSetAsideAndTheRestAreKept) {
    opened();
    refuse_logger_9999();
    TArchiveItem refused_by_rule = reading_of(*demo, QStringLiteral("cli"));
    refused_by_rule.serial = QStringLiteral("9999");
    TArchiveItem names_a_missing_trip = report_of(*demo, 2, REPORT_FULL, {}, QStringLiteral("cli"));
    names_a_missing_trip.trips.clear();
    struct TCase {
        const char* what;
        TArchiveItem item;
        const char* words; // what the refusal says
    };
    const std::vector<TCase> cases = {
        {"a rule of the archive", refused_by_rule, "logger 9999 is not kept"},
        {"a report naming a trip it does not hold", names_a_missing_trip, "which the item does not hold"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString spool_path = dir.filePath(QStringLiteral("spool-%1.sqlite").arg(&c - cases.data()));
        QString error;
        {
            TArchiveSpool spool(spool_path);
            ASSERT_TRUE(spool.put(reading_of(*demo, QStringLiteral("cli")), QStringLiteral("down"), &error));
            ASSERT_TRUE(spool.put(c.item, QStringLiteral("down"), &error));
            ASSERT_TRUE(spool.put(reading_of(*demo, QStringLiteral("cli")), QStringLiteral("down"), &error));
        }
        const int64_t readings = status(*opened()).readings;
        {
            TArchiveWriter writer(location, spool_path);
            TArchiveItem refused_now = c.item; // handed in fresh, not from the spool
            refused_now.envelope.uid += QStringLiteral("-fresh");
            writer.submit(refused_now);
            writer.submit(reading_of(*demo, QStringLiteral("cli")));
            writer.flush();
            EXPECT_EQ(writer.state().written, 3);
            EXPECT_EQ(writer.state().refused, 2); // the one spooled and the one handed in
            EXPECT_EQ(writer.state().spooled, 0);
            EXPECT_TRUE(writer.state().problem.isEmpty()) << writer.state().problem.toStdString();
        }
        EXPECT_EQ(status(*opened()).readings, readings + 3);
        TArchiveSpool spool(spool_path);
        auto aside = spool.set_aside_items(&error);
        ASSERT_TRUE(aside) << error.toStdString();
        ASSERT_EQ(aside->size(), 2u);
        for (const TArchiveSpool::TAside& item : *aside)
            EXPECT_TRUE(item.error.contains(QLatin1String(c.words))) << item.error.toStdString();
        EXPECT_EQ(spool.retry_refused(&error), 2);
        EXPECT_EQ(spool.count(&error), 2);
        auto archive = opened();
        TArchiveSpool::TDrained drained;
        ASSERT_TRUE(spool.drain(
            [&](const TArchiveItem& item, QString* why) { return archive->keep(item, why, true); }, true,
            &drained, &error))
            << error.toStdString();
        EXPECT_EQ(drained.refused, 2);
        EXPECT_EQ(drained.kept, 0);
        EXPECT_EQ(spool.count(&error), 0);
    }
}

// An archive busy with another writer, or a server not there, is no refusal: the item waits in line.
TEST_P(ArchiveTest, AnArchiveOutOfReachRefusesNothing) {
    opened();
    TArchiveLocation down = location;
    std::unique_ptr<QSqlDatabase> holder;
    if (postgres()) {
        down.host = QStringLiteral("127.0.0.1");
        down.port = 1;
    } else {
        down.busy_timeout_ms = 100;
        holder = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "busy"));
        holder->setDatabaseName(location.sqlite_path);
        ASSERT_TRUE(holder->open());
    }
    TArchive archive(down);
    QString error;
    const bool opened_now = archive.open(&error);
    if (holder) {
        ASSERT_TRUE(opened_now) << error.toStdString();
        ASSERT_TRUE(QSqlQuery(*holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    EXPECT_EQ(archive.keep(reading_of(*demo, QStringLiteral("cli")), &error), TArchive::TKept::Unreachable);
    if (holder) {
        QSqlQuery(*holder).exec(QStringLiteral("ROLLBACK"));
        holder->close();
        holder.reset();
        QSqlDatabase::removeDatabase("busy");
    }
}

// Several programs syncing one spool at once: every item kept once, and each says only what it wrote.
TEST_P(ArchiveTest, DrainsAtOnceKeepEachItemOnceAndCountTruly) {
    opened();
    const QString spool_path = dir.filePath("spool.sqlite");
    constexpr int kItems = 24;
    {
        TArchiveSpool spool(spool_path);
        QString error;
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(spool.put(reading_of(*demo, QStringLiteral("cli")), QStringLiteral("down"), &error));
    }
    constexpr int kDrainers = 4;
    std::vector<int> kept(kDrainers, -1);
    std::vector<std::thread> drainers;
    for (int d = 0; d < kDrainers; ++d)
        drainers.emplace_back([&, d] {
            TArchive archive(location);
            TArchiveSpool spool(spool_path);
            QString error;
            TArchiveSpool::TDrained drained;
            if (archive.open(&error) &&
                spool.drain(
                    [&](const TArchiveItem& item, QString* why) { return archive.keep(item, why, true); },
                    true, &drained, &error))
                kept[std::size_t(d)] = drained.kept;
        });
    for (std::thread& t : drainers)
        t.join();
    int total = 0;
    for (int k : kept) {
        EXPECT_GE(k, 0);
        total += k;
    }
    EXPECT_EQ(total, kItems);
    EXPECT_EQ(status(*opened()).readings, kItems);
}

// A station under the role `archive roles` makes: it archives, and the server refuses it any change of what
// is kept.
TEST_P(ArchiveTest, AnAppendOnlyStationArchivesButCannotChangeWhatIsKept) {
    if (!postgres())
        GTEST_SKIP() << "roles are PostgreSQL's";
    opened(); // made by the owner
    const QString role = QStringLiteral("qm_station_%1").arg(getpid());
    tamper(append_only_role_sql(role));
    tamper(QStringLiteral("ALTER ROLE %1 PASSWORD 'station-secret'").arg(role));
    const QByteArray owner_password = qgetenv("PGPASSWORD");
    qputenv("PGPASSWORD", "station-secret"); // libpq's own source of the password, as a station has it
    TArchiveLocation station = location;
    station.user = role;
    QString error;
    {
        TArchive archive(station);
        EXPECT_TRUE(archive.open(&error)) << error.toStdString();
        EXPECT_TRUE(archive.store(reading_of(*demo, QStringLiteral("station")), &error)) << error.toStdString();
        EXPECT_TRUE(archive.verify().intact);
        for (const char* change : {"UPDATE trip SET t_max = 0", "DELETE FROM audit_entry", "DELETE FROM content",
                                   "UPDATE reading SET os_user = 'nobody'"}) {
            TScratchDatabase::execute_as(station, QString::fromLatin1(change), &error);
            EXPECT_TRUE(error.contains(QLatin1String("permission denied"))) << change << ": " << error.toStdString();
        }
    }
    qputenv("PGPASSWORD", owner_password);
    EXPECT_EQ(status(*opened()).readings, 1);
    tamper(QStringLiteral("DROP OWNED BY %1").arg(role));
    scratch.reset(); // the database goes before its role
    QString ignored;
    TScratchDatabase::execute_on_server(QStringLiteral("DROP ROLE %1").arg(role), &ignored);
}

INSTANTIATE_TEST_SUITE_P(Backends, ArchiveTest, ::testing::Values(TBackend::Sqlite, TBackend::Postgres),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                             return info.param == TBackend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(ArchiveSqlite, ACorruptFileIsRefusedWithAClearError) {
    QTemporaryDir dir;
    const QString path = dir.filePath("archive.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'x'));
    file.close();
    TArchiveLocation location;
    location.sqlite_path = path;
    TArchive archive(location);
    QString error;
    EXPECT_FALSE(archive.open(&error));
    EXPECT_NE(error.indexOf(path), -1) << error.toStdString();
    EXPECT_NE(error.indexOf(QLatin1String("not a database")), -1) << error.toStdString();
}

TEST(ArchiveSqlite, TheFileAndTheSpoolAreTheUsersAlone) {
    QTemporaryDir dir;
    TArchiveLocation location;
    location.sqlite_path = dir.filePath("new/archive.sqlite");
    TArchive archive(location);
    QString error;
    ASSERT_TRUE(archive.open(&error)) << error.toStdString();
    TArchiveSpool spool(dir.filePath("new/spool.sqlite"));
    ASSERT_TRUE(spool.put(reading_of(*demo_device(), QStringLiteral("cli")), QStringLiteral("test"), &error));
    for (const char* name : {"new/archive.sqlite", "new/spool.sqlite"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.filePath(QLatin1String(name)).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// A spool that cannot be read while the archive is down: moved aside as it is, for inspection, and the
// reading kept in a new one; where no spool can be made at all, the loss is said.
TEST(ArchiveSpool, AnUnreadableSpoolIsMovedAsideAndTheReadingKeptInANewOne) {
    QTemporaryDir dir;
    const QString spool_path = dir.filePath("spool.sqlite");
    QFile file(spool_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray garbage(8192, 'x');
    file.write(garbage);
    file.close();
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TArchiveLocation down;
    down.sqlite_path = dir.filePath("blocked/archive.sqlite");
    const auto device = demo_device();
    QString moved;
    {
        TArchiveWriter writer(down, spool_path);
        writer.submit(reading_of(*device, QStringLiteral("cli")));
        writer.flush();
        EXPECT_EQ(writer.state().spooled, 1);
        EXPECT_EQ(writer.state().lost, 0);
        moved = writer.state().spool_moved;
    }
    ASSERT_FALSE(moved.isEmpty());
    QFile aside(moved);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), garbage);
    QString error;
    TArchiveSpool spool(spool_path);
    EXPECT_EQ(spool.count(&error), 1) << error.toStdString();

    // Nowhere to spool: the writer says it lost the reading.
    TArchiveWriter writer(down, dir.filePath("blocked/spool.sqlite"));
    writer.submit(reading_of(*device, QStringLiteral("cli")));
    writer.flush();
    EXPECT_EQ(writer.state().lost, 1);
    EXPECT_TRUE(writer.state().lost_problem.contains(QLatin1String("nor spooled")))
        << writer.state().lost_problem.toStdString();
}

// A spool an older program made has no column for refusals: it is taken as it is and its items kept.
TEST(ArchiveSpool, ASpoolOfAnOlderProgramIsTaken) {
    QTemporaryDir dir;
    const QString spool_path = dir.filePath("spool.sqlite");
    const auto device = demo_device();
    QString error;
    ASSERT_TRUE(
        execute_sqlite(spool_path,
                       "CREATE TABLE spool (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, item BLOB NOT "
                       "NULL, reason TEXT NOT NULL, spooled_at INTEGER NOT NULL, damaged INTEGER NOT NULL "
                       "DEFAULT 0)",
                       &error))
        << error.toStdString();
    TArchiveSpool spool(spool_path);
    ASSERT_TRUE(spool.put(reading_of(*device, QStringLiteral("cli")), QStringLiteral("down"), &error))
        << error.toStdString();
    EXPECT_EQ(spool.count(&error), 1) << error.toStdString();
}

TEST(ArchiveLocation, UrlsAreReadOrRefused) {
    struct TCase {
        const char* url;
        bool ok;
        TBackend backend;
        const char* text; // what a person is shown
    };
    const std::vector<TCase> cases = {
        {"sqlite:///var/lib/qm/a.sqlite", true, TBackend::Sqlite, "/var/lib/qm/a.sqlite"},
        {"sqlite://relative.sqlite", false, TBackend::Sqlite, ""},
        {"postgresql://station@db.example:5433/records", true, TBackend::Postgres,
         "postgresql://station@db.example:5433/records"},
        {"postgres:///records", true, TBackend::Postgres, "postgresql:///records"},
        {"postgresql://db.example/records?sslmode=require", true, TBackend::Postgres,
         "postgresql://db.example/records"},
        {"postgresql://station:secret@db.example/records", false, TBackend::Postgres, ""},
        {"postgresql://db.example/records?password=secret", false, TBackend::Postgres, ""},
        {"postgresql://db.example/records?sslmode=require%3Bhost%3Devil", false, TBackend::Postgres, ""},
        {"mysql://db.example/records", false, TBackend::Postgres, ""},
        {"", false, TBackend::Postgres, ""},
    };
    for (const TCase& c : cases) {
        QString error;
        const auto location = parse_archive_url(QString::fromLatin1(c.url), &error);
        ASSERT_EQ(location.has_value(), c.ok) << c.url << ": " << error.toStdString();
        if (!location) {
            EXPECT_EQ(error.indexOf(QLatin1String("secret")), -1) << "the refusal repeats the password";
            continue;
        }
        EXPECT_EQ(location->backend, c.backend) << c.url;
        EXPECT_EQ(location->text(), QString::fromLatin1(c.text)) << c.url;
    }
    QString error;
    EXPECT_EQ(parse_archive_url(QStringLiteral("postgresql://h/d?sslmode=require"), &error)->options,
              "sslmode=require");
}

TEST(ArchiveItem, SpooledBytesReadBackAndDamagedOnesAreRefused) {
    const auto device = demo_device();
    const TArchiveItem item = reading_of(*device, QStringLiteral("station"));
    const QByteArray bytes = serialise(item);
    const auto back = deserialise(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(serialise(*back), bytes);
    EXPECT_EQ(back->envelope.uid, item.envelope.uid);
    EXPECT_EQ(back->trips.size(), 3u);
    EXPECT_EQ(back->log_record, item.log_record);
    for (const QByteArray& damaged : {QByteArray(), QByteArray("QMA1"), bytes.left(bytes.size() / 2),
                                      QByteArray(64, '\xff')})
        EXPECT_FALSE(deserialise(damaged)) << damaged.size();
}

// Where a report was handed out travels with it through the spool; bytes an older program spooled, which
// end before it, still read back.
TEST(ArchiveItem, AReportsDestinationIsSpooledAndOlderBytesStillRead) {
    const auto device = demo_device();
    const std::vector<uint8_t> pdf{'%', 'P', 'D', 'F'};
    const TArchiveItem item =
        report_of(*device, 2, REPORT_FULL, pdf, QStringLiteral("cli"), "/srv/out/240042-02.pdf");
    const auto back = deserialise(serialise(item));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->reports.size(), 1u);
    EXPECT_EQ(back->reports[0].destination, "/srv/out/240042-02.pdf");

    TArchiveItem without = item;
    without.reports[0].destination.clear();
    QByteArray older = serialise(without);
    older.chop(4); // an empty text is its 32-bit length alone, the field older programs never wrote
    const auto old_back = deserialise(older);
    ASSERT_TRUE(old_back);
    EXPECT_TRUE(old_back->reports[0].destination.isEmpty());
    EXPECT_EQ(old_back->reports[0].validation_key, item.reports[0].validation_key);
}

} // namespace
} // namespace qm
