// The records archive on both back ends: SQLite always, PostgreSQL on a real server where one is named.
#include "archive/Archive.h"

#include "ScratchDatabase.h"
#include "archive/ArchiveSpool.h"
#include "archive/ArchiveWriter.h"
#include "archive/Shipments.h"
#include "archive/Signatures.h"
#include "report/ReportBuilder.h"
#include "sim/Scenarios.h"
#include "sim/SimLogger.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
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

// A new archive's trail starts with an entry for each migration from version 3 on.
constexpr int kMigrationEntries = TArchive::kSchemaVersion - 2;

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

    // A change made behind the archive's back, as the database's owner.
    bool try_tamper(const QString& sql, QString* error) {
        return postgres() ? scratch->execute(sql, error) : execute_sqlite(location.sqlite_path, sql, error);
    }
    void tamper(const QString& sql) {
        QString error;
        ASSERT_TRUE(try_tamper(sql, &error)) << sql.toStdString() << ": " << error.toStdString();
    }

    // A new archive for the next case of a table.
    void fresh_archive(int n) {
        if (postgres()) {
            scratch = std::make_unique<TScratchDatabase>();
            ASSERT_TRUE(scratch->ok()) << scratch->error().toStdString();
            location = scratch->location();
        } else {
            location.sqlite_path = dir.filePath(QStringLiteral("case%1.sqlite").arg(n));
        }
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
                                            settings_changes(demo->settings, longer),
                                            QStringLiteral("longer trip"), true, QStringLiteral("cli")),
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
    const auto date = [](const char* text) {
        return parse_archive_date(QString::fromLatin1(text));
    };
    const std::vector<TCase> cases = {
        {"everything", {}, {3, 2, 1}},
        {"its serial", {.serial = QStringLiteral("0042")}, {3, 2, 1}},
        {"another serial", {.serial = QStringLiteral("9999")}, {}},
        {"a serial that is SQL", {.serial = QStringLiteral("0042' OR '1'='1")}, {}},
        {"violated only", {.violated_only = true}, {2}},
        {"since", {.since = date("2026-03-04")}, {3, 2}},
        {"until", {.until = date("2026-03-04")}, {1}},
        {"a time with its zone",
         {.since = date("2026-03-04T09:00:00+03:00"), .until = date("2026-03-05")},
         {2}},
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
    EXPECT_EQ(verified.entries, kStations * kReads + kMigrationEntries);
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
    EXPECT_EQ(entries->at(4).new_value,
              sha256_hex(QByteArray(reinterpret_cast<const char*>(demo->log_image->data()),
                                    qsizetype(demo->log_image->size()))));
    for (std::size_t i = 0; i + 1 < entries->size(); ++i)
        EXPECT_EQ(entries->at(i).prev_hash, entries->at(i + 1).hash);

    int64_t reported = 0;
    const TArchive::TVerification verified = archive->verify([&](int64_t done, int64_t) { reported = done; });
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    EXPECT_EQ(verified.entries, 5 + kMigrationEntries);
    EXPECT_EQ(reported, 5 + kMigrationEntries);
    EXPECT_EQ(archive->head(&error), verified.head);
    EXPECT_EQ(verified.head, entries->front().hash);
}

// Every way of altering what is kept behind the archive's back: the database refuses it, or verify names the
// entry or row that no longer holds.
TEST_P(ArchiveTest, VerifyNamesEveryTampering) {
    struct TCase {
        const char* what;
        QStringList sqlite;
        QStringList pg;   // empty: as on SQLite
        const char* said; // "refused": the database itself refuses the change
        const char* said_pg = nullptr;
    };
    const QString forged_trip = QStringLiteral(
        "INSERT INTO trip (serial, number, start_time, end_time, settings, points, t_min, t_max, "
        "t_mean, mkt, violated, record_kind, usb_serial, read_by, read_by_name, host, origin, "
        "read_at, bound_by) VALUES ('0042', 9, 1, 2, %1, 2, 1, 2, 1.5, 1.5, 0, 'usb', '', 'x', "
        "'x', 'x', 'cli', 0, %2)");
    const QString sqlite_blob = QStringLiteral("X'00'");
    const QString pg_blob = QStringLiteral("'\\x00'::bytea");
    const QString as_reading = QStringLiteral("(SELECT MIN(bound_by) FROM reading)");
    const QStringList swap_newest_two_entries = {
        "UPDATE audit_entry SET id = -1 WHERE id = (SELECT MAX(id) FROM audit_entry)",
        "UPDATE audit_entry SET id = id + 1 WHERE id = (SELECT MAX(id) FROM audit_entry)",
        "UPDATE audit_entry SET id = (SELECT MAX(id) FROM audit_entry) - 1 WHERE id = -1"};
    const std::vector<TCase> cases = {
        {"a trip's extreme", {"UPDATE trip SET t_max = 99 WHERE number = 2"}, {}, "what it binds"},
        {"a trip's start time",
         {"UPDATE trip SET start_time = start_time - 60 WHERE number = 1"},
         {},
         "what it binds"},
        {"a trip's points", {"UPDATE trip SET points = points + 1 WHERE number = 3"}, {}, "what it binds"},
        {"a trip added that no entry binds",
         {forged_trip.arg(sqlite_blob, "'reading:forged'")},
         {forged_trip.arg(pg_blob, "'reading:forged'")},
         "trip row"},
        {"a trip added under a reading's entry",
         {forged_trip.arg(sqlite_blob, as_reading)},
         {forged_trip.arg(pg_blob, as_reading)},
         "what it binds"},
        {"a serial kept as bytes",
         {"UPDATE reading SET serial = CAST(serial AS BLOB)"},
         {"ALTER TABLE reading ALTER COLUMN serial TYPE bytea USING convert_to(serial, 'UTF8')"},
         "refused",
         "what it binds"},
        {"a table made anew without its types",
         {"CREATE TABLE loose AS SELECT * FROM reading_trip", "DROP TABLE reading_trip",
          "ALTER TABLE loose RENAME TO reading_trip"},
         {"ALTER TABLE trip ALTER COLUMN points TYPE text"},
         "without its types",
         "what it binds"},
        {"'' where NULL was", {"UPDATE report SET destination = ''"}, {}, "what it binds"},
        {"a kept PDF removed",
         {"DELETE FROM content WHERE kind = 'pdf'"},
         {"ALTER TABLE report DROP CONSTRAINT report_pdf_sha256_fkey",
          "DELETE FROM content WHERE kind = 'pdf'"},
         "what it binds"},
        {"a content swapped for another of the same size",
         {"UPDATE content SET bytes = zeroblob(size) WHERE kind = 'info'"},
         {"UPDATE content SET bytes = decode(repeat('00', size::int), 'hex') WHERE kind = 'info'"},
         "its bytes are not"},
        {"a content's size", {"UPDATE content SET size = size + 1 WHERE kind = 'log'"}, {}, "what it binds"},
        {"a kept PDF byte",
         {"UPDATE content SET bytes = CAST(substr(bytes, 1, 199) || X'41' || substr(bytes, 201) AS BLOB) "
          "WHERE "
          "kind = 'pdf'"},
         {"UPDATE content SET bytes = overlay(bytes placing '\\x41'::bytea from 200 for 1) WHERE kind = "
          "'pdf'"},
         "pdf"},
        {"a trip moved to another reading",
         {"UPDATE reading_trip SET reading_id = (SELECT MAX(id) FROM reading) WHERE reading_id = (SELECT "
          "MIN(id) "
          "FROM reading) AND number = 3"},
         {},
         "what it binds"},
        {"a report moved to another trip",
         {"UPDATE report SET trip_id = (SELECT id FROM trip WHERE number = 1)"},
         {},
         "what it binds"},
        {"a reading removed", {"DELETE FROM reading_trip", "DELETE FROM reading"}, {}, "what it binds"},
        {"an entry's reason",
         {"UPDATE audit_entry SET reason = 'other' WHERE action = 'settings'"},
         {},
         "was changed"},
        {"an entry's time moved",
         {"UPDATE audit_entry SET at = at - 3600 WHERE action = 'report'"},
         {},
         "was changed"},
        {"an entry's recorded time moved",
         {"UPDATE audit_entry SET recorded_at = recorded_at + 1 WHERE action = 'report'"},
         {},
         "was changed"},
        {"an entry's user",
         {"UPDATE audit_entry SET db_user = 'someone' WHERE action = 'report'"},
         {},
         "was changed"},
        {"an entry's digest",
         {"UPDATE audit_entry SET digest = (SELECT digest FROM audit_entry WHERE subject = 'migration:3') "
          "WHERE "
          "action = "
          "'report'"},
         {},
         "was changed"},
        {"an entry made of the old form",
         {"UPDATE audit_entry SET form = 2 WHERE action = 'report'"},
         {},
         "form"},
        {"an entry removed", {"DELETE FROM audit_entry WHERE action = 'report'"}, {}, "does not follow"},
        {"two entries reordered", swap_newest_two_entries,
         QStringList{"ALTER TABLE audit_entry ALTER COLUMN id SET GENERATED BY DEFAULT"} +
             swap_newest_two_entries,
         "does not follow"},
        {"the newest entries removed, a report's among them",
         {"DELETE FROM audit_entry WHERE id >= (SELECT id FROM audit_entry WHERE action = 'report')"},
         {},
         "bound by no entry"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_archive(++n);
        {
            auto archive = opened();
            keep_a_day(*archive);
            // A second read of the logger that brought two of its trips.
            TArchiveItem second = reading_of(*demo, QStringLiteral("cli"));
            second.trips.pop_back();
            QString error;
            ASSERT_TRUE(archive->store(second, &error)) << error.toStdString();
            const TArchive::TVerification before = archive->verify();
            ASSERT_TRUE(before.intact) << before.problem.toStdString();
        }
        const QStringList& statements = postgres() && !c.pg.isEmpty() ? c.pg : c.sqlite;
        const char* said = postgres() && c.said_pg ? c.said_pg : c.said;
        bool refused = false;
        for (const QString& statement : statements) {
            QString error;
            if (!try_tamper(statement, &error)) {
                refused = true;
                EXPECT_STREQ(said, "refused") << statement.toStdString() << ": " << error.toStdString();
            }
        }
        if (std::string(said) == "refused") {
            EXPECT_TRUE(refused);
            continue;
        }
        const TArchive::TVerification verified = opened()->verify();
        EXPECT_FALSE(verified.intact);
        EXPECT_TRUE(verified.problem.contains(QLatin1String(said))) << verified.problem.toStdString();
    }
}

// With the unique index gone, an entry chained correctly but binding a subject that another entry binds.
TEST_P(ArchiveTest, TwoEntriesWithOneSubjectAreNamed) {
    auto archive = opened();
    keep_a_day(*archive);
    archive.reset();
    tamper(QStringLiteral("DROP INDEX audit_subject_once"));
    QString error;
    if (postgres()) {
        tamper(QStringLiteral(
            "SELECT qm_append(0, 'x', 'x', 'x', 'x', '0042', 'report', 'report', '', '', '', 1, "
            "(SELECT subject FROM audit_entry WHERE action = 'report'), (SELECT digest FROM "
            "audit_entry WHERE action = 'report'))"));
    } else {
        auto reader = opened();
        const auto entries = reader->audit({}, &error);
        ASSERT_TRUE(entries) << error.toStdString();
        TArchive::TAuditRow copy = *std::find_if(entries->begin(), entries->end(),
                                                 [](const auto& e) { return e.action == "report"; });
        copy.prev_hash = entries->front().hash;
        copy.recorded_at += 5;
        copy.hash = audit_hash(copy);
        tamper(QStringLiteral(
                   "INSERT INTO audit_entry (form, at, recorded_at, db_user, os_user, full_name, host, "
                   "program_version, serial, action, field, old_value, new_value, reason, accepted, "
                   "subject, digest, prev_hash, hash) VALUES (3, %1, %2, '%3', '%4', '%5', '%6', '%7', "
                   "'%8', 'report', 'report', '', '%9', '', 1, '%10', '%11', '%12', '%13')")
                   .arg(copy.at)
                   .arg(copy.recorded_at)
                   .arg(copy.db_user, copy.os_user, copy.full_name, copy.host, copy.program_version,
                        copy.serial, copy.new_value, copy.subject, copy.digest)
                   .arg(copy.prev_hash, copy.hash));
    }
    const TArchive::TVerification verified = opened()->verify();
    EXPECT_FALSE(verified.intact);
    EXPECT_TRUE(verified.problem.contains(QLatin1String("both bind report:")))
        << verified.problem.toStdString();
}

// A product and a shipment of trips, kept and changed the way a quality person does; each change is an
// entry with what was and why, a trip is in one shipment at a time, and verify holds throughout.
TEST_P(ArchiveTest, ProductsAndShipmentsAreKeptAndBoundByTheTrail) {
    auto archive = opened();
    keep_a_day(*archive);
    const auto kept_trips = trips(*archive);
    ASSERT_EQ(kept_trips.size(), 3u);
    TShipments shipments(*archive);
    QString error;
    TProduct vaccine;
    vaccine.name = QStringLiteral("Vaccine A");
    vaccine.bands = {{8, 25, 72 * 3600, QStringLiteral("SR-114")},
                     {-std::numeric_limits<double>::infinity(), 2, 0, {}}};
    ASSERT_TRUE(
        shipments.add_product(vaccine, QStringLiteral("SR-114"), QStringLiteral("new product"), &error))
        << error.toStdString();
    EXPECT_FALSE(shipments.add_product(vaccine, QStringLiteral("SR-114"), QStringLiteral("again"), &error));
    TProduct longer = vaccine;
    longer.bands[0].allowed = 96 * 3600;
    EXPECT_FALSE(shipments.change_product(longer, QStringLiteral("SR-115"), QString(), &error))
        << "a change without a reason";
    ASSERT_TRUE(
        shipments.change_product(longer, QStringLiteral("SR-115"), QStringLiteral("new study"), &error))
        << error.toStdString();
    const auto newest = shipments.product(vaccine.name, 0, &error);
    ASSERT_TRUE(newest) << error.toStdString();
    EXPECT_EQ(newest->product.version, 2);
    EXPECT_EQ(newest->product.bands[0].allowed, 96 * 3600);
    EXPECT_TRUE(std::isinf(newest->product.bands[1].low));
    EXPECT_EQ(newest->reference, QStringLiteral("SR-115"));
    const auto first = shipments.product(vaccine.name, 1, &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->product.bands[0].allowed, 72 * 3600);

    const auto entries = archive->audit({}, &error);
    ASSERT_TRUE(entries);
    const auto change = std::find_if(entries->begin(), entries->end(),
                                     [](const auto& e) { return e.field == QLatin1String("changed"); });
    ASSERT_NE(change, entries->end());
    EXPECT_TRUE(change->old_value.contains(QLatin1String("259200"))) << change->old_value.toStdString();
    EXPECT_TRUE(change->new_value.contains(QLatin1String("345600"))) << change->new_value.toStdString();
    EXPECT_EQ(change->reason, QStringLiteral("new study"));

    EXPECT_FALSE(shipments.new_shipment(QStringLiteral("WB-1"), QStringLiteral("no such"), &error));
    ASSERT_TRUE(shipments.new_shipment(QStringLiteral("WB-1"), vaccine.name, &error)) << error.toStdString();
    ASSERT_TRUE(shipments.new_shipment(QStringLiteral("WB-2"), vaccine.name, &error)) << error.toStdString();
    EXPECT_FALSE(shipments.new_shipment(QStringLiteral("WB-2"), vaccine.name, &error));
    const int64_t a = kept_trips[0].id, b = kept_trips[1].id, c = kept_trips[2].id;
    ASSERT_TRUE(shipments.add_trips(QStringLiteral("WB-1"), {a, b}, &error)) << error.toStdString();
    // A trip in one shipment is refused by another, and nothing of a refused change is kept.
    EXPECT_FALSE(shipments.add_trips(QStringLiteral("WB-2"), {c, b}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("another shipment"))) << error.toStdString();
    EXPECT_FALSE(shipments.add_trips(QStringLiteral("WB-1"), {999999}, &error));
    EXPECT_FALSE(shipments.remove_trips(QStringLiteral("WB-2"), {a}, &error));
    ASSERT_TRUE(shipments.remove_trips(QStringLiteral("WB-1"), {b}, &error)) << error.toStdString();
    ASSERT_TRUE(shipments.add_trips(QStringLiteral("WB-2"), {b, c}, &error)) << error.toStdString();
    ASSERT_TRUE(shipments.remove_trips(QStringLiteral("WB-2"), {b}, &error)) << error.toStdString();
    ASSERT_TRUE(shipments.add_trips(QStringLiteral("WB-1"), {b}, &error)) << error.toStdString();
    const auto one = shipments.shipment(QStringLiteral("WB-1"), &error);
    ASSERT_TRUE(one) << error.toStdString();
    EXPECT_EQ(one->trips, (std::vector<int64_t>{a, b}));
    EXPECT_EQ(one->product, vaccine.name);
    const auto two = shipments.shipment(QStringLiteral("WB-2"), &error);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->trips, (std::vector<int64_t>{c}));
    const auto all = shipments.shipments(&error);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);

    const TArchive::TVerification verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
}

// What a shipment rests on, changed behind the trail's back, is named by verify.
TEST_P(ArchiveTest, VerifyNamesAShipmentChangedBehindTheTrail) {
    struct TCase {
        const char* what;
        const char* sql;
        const char* said;
    };
    const std::vector<TCase> cases = {
        {"a shipment's trip removed",
         "DELETE FROM shipment_trip WHERE change = 'add' AND trip_id = "
         "(SELECT MIN(trip_id) FROM shipment_trip)",
         "what it binds"},
        {"a trip added to a shipment",
         "INSERT INTO shipment_trip (shipment_id, trip_id, generation, change, at, bound_by) SELECT "
         "MIN(shipment_id), (SELECT MAX(id) FROM trip), 7, 'add', 0, MIN(bound_by) FROM shipment_trip",
         "what it binds"},
        {"a trip added that no entry binds",
         "INSERT INTO shipment_trip (shipment_id, trip_id, generation, change, at, bound_by) SELECT "
         "MIN(shipment_id), (SELECT MAX(id) FROM trip), 7, 'add', 0, 'shipment-trips:forged' FROM "
         "shipment_trip",
         "bound by no entry"},
        {"a product's band widened", "UPDATE product SET bands = replace(bands, '259200', '999999')",
         "what it binds"},
        {"a shipment moved to another product", "UPDATE shipment SET product = 'Other'", "what it binds"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_archive(++n);
        {
            auto archive = opened();
            keep_a_day(*archive);
            const auto kept_trips = trips(*archive);
            TShipments shipments(*archive);
            QString error;
            TProduct product;
            product.name = QStringLiteral("Vaccine A");
            product.bands = {{8, 25, 72 * 3600, {}}};
            ASSERT_TRUE(shipments.add_product(product, QStringLiteral("SR-1"), QStringLiteral("new"), &error))
                << error.toStdString();
            ASSERT_TRUE(shipments.new_shipment(QStringLiteral("WB-1"), product.name, &error));
            ASSERT_TRUE(
                shipments.add_trips(QStringLiteral("WB-1"), {kept_trips[1].id, kept_trips[2].id}, &error))
                << error.toStdString();
            ASSERT_TRUE(archive->verify().intact);
        }
        tamper(QString::fromLatin1(c.sql));
        const TArchive::TVerification verified = opened()->verify();
        EXPECT_FALSE(verified.intact);
        EXPECT_TRUE(verified.problem.contains(QLatin1String(c.said))) << verified.problem.toStdString();
    }
}

// The newest entries removed leave an intact-looking chain; a head kept elsewhere shows it.
TEST_P(ArchiveTest, AHeadKeptElsewhereShowsTheNewestEntriesRemoved) {
    auto archive = opened();
    keep_a_day(*archive);
    QString error;
    const auto kept = archive->head_info(&error);
    ASSERT_TRUE(kept) << error.toStdString();
    EXPECT_EQ(kept->entries, 5 + kMigrationEntries);
    ASSERT_TRUE(archive->store(change_of(QStringLiteral("0042"), QStringLiteral("login"), {}, QString(), true,
                                         QStringLiteral("cli")),
                               &error))
        << error.toStdString();
    TArchive::TVerification verified = archive->verify({}, kept->hash);
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    EXPECT_TRUE(verified.expected_found);
    EXPECT_EQ(verified.after_expected, 1);
    // Both entries after the report's go: the rest still chains, but the kept head is gone.
    tamper(
        QStringLiteral("DELETE FROM audit_entry WHERE id > (SELECT MIN(id) FROM audit_entry WHERE action = "
                       "'settings')"));
    verified = archive->verify({}, kept->hash);
    EXPECT_FALSE(verified.intact);
    EXPECT_TRUE(verified.problem.contains(QLatin1String("is no entry of the chain")))
        << verified.problem.toStdString();
}

// A trip of one point has no mean and no MKT: it is kept, and read back, as no number.
TEST_P(ArchiveTest, ATripOfOnePointIsKeptWithoutANumberItHasNot) {
    auto archive = opened();
    TArchiveItem item = reading_of(*demo, QStringLiteral("cli"));
    item.trips.resize(1);
    item.trips[0].points = 1;
    item.trips[0].end = item.trips[0].start;
    item.trips[0].t_mean = std::numeric_limits<double>::quiet_NaN();
    item.trips[0].mkt = std::numeric_limits<double>::quiet_NaN();
    QString error;
    ASSERT_TRUE(archive->store(item, &error)) << error.toStdString();
    const auto rows = trips(*archive);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::isnan(rows[0].t_mean));
    EXPECT_TRUE(std::isnan(rows[0].mkt));
    EXPECT_FALSE(std::isnan(rows[0].t_max));
    const TArchive::TVerification verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
}

TEST_P(ArchiveTest, WhereAReportWasHandedOutIsKeptAndBound) {
    auto archive = opened();
    QString error;
    set_report_observer({});
    const std::vector<uint8_t> pdf = build_trip_report(*demo, 1, REPORT_FULL, &error);
    TArchiveItem item = report_of(*demo, 1, REPORT_FULL, pdf, QStringLiteral("cli"));
    item.reports[0].destination = QStringLiteral("/srv/reports/240042-01.pdf");
    ASSERT_TRUE(archive->store(*deserialise(serialise(item)), &error)) << error.toStdString();
    const auto rows = trips(*archive);
    ASSERT_EQ(rows.size(), 1u);
    const auto reports = archive->reports_of(rows[0].id, &error);
    ASSERT_TRUE(reports) << error.toStdString();
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ(reports->front().destination, "/srv/reports/240042-01.pdf");
    EXPECT_TRUE(archive->verify().intact);
    tamper(QStringLiteral("UPDATE report SET destination = '/elsewhere.pdf'"));
    const TArchive::TVerification verified = archive->verify();
    EXPECT_FALSE(verified.intact);
    EXPECT_TRUE(verified.problem.contains(QLatin1String("report:"))) << verified.problem.toStdString();
}

// Syncs at several stations offering the same spooled items at once: each item is written once.
TEST_P(ArchiveTest, SyncsOfferingTheSameItemsAtOnceWriteEachOnce) {
    opened();
    std::vector<TArchiveItem> items;
    for (int i = 0; i < 24; ++i)
        items.push_back(i % 4 == 0 ? reading_of(*demo, QStringLiteral("station"))
                                   : change_of(QStringLiteral("0042"), QStringLiteral("login"), {}, QString(),
                                               true, QStringLiteral("station")));
    constexpr int kSyncs = 4;
    std::vector<std::thread> syncs;
    std::vector<QString> errors(kSyncs);
    for (int s = 0; s < kSyncs; ++s)
        syncs.emplace_back([&, s] {
            TArchive archive(location);
            QString& error = errors[std::size_t(s)];
            if (archive.open(&error))
                for (const TArchiveItem& item : items)
                    if (!archive.store(item, &error, true))
                        return;
        });
    for (std::thread& t : syncs)
        t.join();
    for (const QString& e : errors)
        EXPECT_TRUE(e.isEmpty()) << e.toStdString();
    auto archive = opened();
    EXPECT_EQ(status(*archive).readings, 6);
    const TArchive::TVerification verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    EXPECT_EQ(verified.entries, kMigrationEntries + 24);
}

// Four stations write while verify runs again and again: every run sees one moment and finds it intact.
TEST_P(ArchiveTest, VerifyBesideFourWritersNeverCriesTampered) {
    constexpr int kRuns = 10;
    constexpr int kWriters = 4;
    constexpr int kItems = 6;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        fresh_archive(run + 1);
        auto verifier = opened();
        std::atomic<int> running{kWriters};
        std::vector<std::thread> writers;
        std::vector<QString> errors(kWriters);
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                TArchive archive(location);
                QString& error = errors[std::size_t(w)];
                if (archive.open(&error))
                    for (int i = 0; i < kItems && error.isEmpty(); ++i) {
                        TArchiveItem item = i % 2 == 0
                                                ? reading_of(*demo, QStringLiteral("station"))
                                                : change_of(QStringLiteral("0042"), QStringLiteral("login"),
                                                            {}, QString(), true, QStringLiteral("station"));
                        archive.store(item, &error);
                    }
                --running;
            });
        int verified_runs = 0;
        while (running > 0 || verified_runs == 0) {
            const TArchive::TVerification verified = verifier->verify();
            EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
            ++verified_runs;
        }
        for (std::thread& t : writers)
            t.join();
        for (const QString& e : errors)
            EXPECT_TRUE(e.isEmpty()) << e.toStdString();
        const TArchive::TVerification after = verifier->verify();
        EXPECT_TRUE(after.intact) << after.problem.toStdString();
        EXPECT_EQ(after.entries, kMigrationEntries + kWriters * kItems);
    }
}

// An archive as the previous schema left it, with its old entries: migrated, every row is bound once in
// the new form, the old entries' hashes still hold, and changing one of them is still found.
TEST_P(ArchiveTest, AnArchiveOfTheOldSchemaMigratesAndVerifies) {
    {
        TArchive old(location);
        old.migrate_only_to(2);
        QString error;
        ASSERT_TRUE(old.open(&error)) << error.toStdString();
    }
    QString error;
    set_report_observer({});
    const std::vector<uint8_t> pdf_bytes = build_trip_report(*demo, 2, REPORT_FULL, &error);
    const QByteArray pdf = bytes_of(pdf_bytes.data(), pdf_bytes.size());
    const QByteArray info = bytes_of(&*demo->info, sizeof(*demo->info));
    const QByteArray log = bytes_of(demo->log_image->data(), demo->log_image->size());
    const auto blob = [&](const QByteArray& bytes) {
        return postgres() ? QStringLiteral("'\\x%1'::bytea").arg(QString::fromLatin1(bytes.toHex()))
                          : QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
    };
    for (const auto& [kind, bytes] : {std::pair{"info", info}, std::pair{"log", log}, std::pair{"pdf", pdf}})
        tamper(QStringLiteral("INSERT INTO content (sha256, kind, size, bytes) VALUES ('%1', '%2', %3, %4)")
                   .arg(sha256_hex(bytes), QLatin1String(kind))
                   .arg(bytes.size())
                   .arg(blob(bytes)));
    tamper(QStringLiteral(
               "INSERT INTO reading (id, uid, serial, usb_serial, firmware, hardware, record_kind, "
               "info_sha256, record_sha256, os_user, full_name, host, program_version, origin, read_at) "
               "VALUES (1, 'u1', '0042', 'USB1', '1.0', 3, 'usb', '%1', '%2', 'ann', 'Ann', 'pc', 'v1', "
               "'cli', 1700000000)")
               .arg(sha256_hex(info), sha256_hex(log)));
    for (int number = 1; number <= 2; ++number)
        tamper(QStringLiteral(
                   "INSERT INTO trip (id, serial, number, start_time, end_time, settings, points, t_min, "
                   "t_max, t_mean, mkt, violated, record_kind, usb_serial, info_sha256, record_sha256, "
                   "read_by, read_by_name, host, origin, read_at) VALUES (%1, '0042', %1, %2, %3, %4, "
                   "10, 2.5, 7.25, 4.5, 4.75, 0, 'usb', 'USB1', '%5', '%6', 'ann', 'Ann', 'pc', 'cli', "
                   "1700000000)")
                   .arg(number)
                   .arg(1600000000 + number * 100000)
                   .arg(1600050000 + number * 100000)
                   .arg(blob(QByteArray(56, char(number))), sha256_hex(info), sha256_hex(log)));
    tamper(QStringLiteral("INSERT INTO reading_trip (reading_id, trip_id, number) VALUES (1, 1, 1)"));
    tamper(
        QStringLiteral("INSERT INTO report (id, uid, trip_id, number, variant, validation_key, pdf_sha256, "
                       "os_user, full_name, host, program_version, origin, made_at) VALUES (1, 'u2/1', 2, "
                       "'240042-02', 0, 'KEY', '%1', 'ann', 'Ann', 'pc', 'v1', 'cli', 1700000100)")
            .arg(sha256_hex(pdf)));
    // The old trail: the first migration, the reading, the report and a change, chained in the old form.
    QString previous;
    int id = 0;
    for (const auto& [action, subject] :
         {std::pair{"migration", ""}, std::pair{"reading", "reading:u1"}, std::pair{"report", "report:u2/1"},
          std::pair{"settings", "change:u3/1"}}) {
        TArchive::TAuditRow e;
        e.form = 2;
        e.at = 1700000000 + ++id;
        e.os_user = QStringLiteral("ann");
        e.host = QStringLiteral("pc");
        e.program_version = QStringLiteral("v1");
        e.action = QLatin1String(action);
        e.subject = QLatin1String(subject);
        e.digest = e.subject.isEmpty() ? QString() : QStringLiteral("d%1").arg(id);
        e.accepted = true;
        e.prev_hash = previous;
        e.hash = audit_hash(e);
        previous = e.hash;
        tamper(QStringLiteral(
                   "INSERT INTO audit_entry (id, at, os_user, full_name, host, program_version, serial, "
                   "action, field, old_value, new_value, reason, accepted, subject, digest, prev_hash, "
                   "hash) VALUES (%1, %2, 'ann', '', 'pc', 'v1', '', '%3', '', '', '', '', 1, '%4', "
                   "'%5', '%6', '%7')")
                   .arg(id)
                   .arg(e.at)
                   .arg(e.action, e.subject, e.digest, e.prev_hash, e.hash));
    }

    auto archive = opened();
    EXPECT_EQ(status(*archive).schema_version, TArchive::kSchemaVersion);
    TArchive::TVerification verified = archive->verify();
    EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
    const auto entries = archive->audit({}, &error);
    ASSERT_TRUE(entries) << error.toStdString();
    QStringList bound;
    for (const auto& e : *entries)
        if (e.form == 3)
            bound << e.subject;
    bound.sort();
    QStringList expected{"content:" + sha256_hex(info),
                         "content:" + sha256_hex(log),
                         "content:" + sha256_hex(pdf),
                         "migration:3",
                         "migration:4",
                         "migration:5",
                         "reading:u1",
                         "report:u2/1",
                         "trip:2"};
    expected.sort();
    EXPECT_EQ(bound, expected);
    EXPECT_EQ(entries->back().prev_hash, "");
    EXPECT_EQ(trips(*archive).size(), 2u);
    // What it holds keeps working: a new read joins the migrated trips' archive.
    ASSERT_TRUE(archive->store(reading_of(*demo, QStringLiteral("cli")), &error)) << error.toStdString();
    EXPECT_TRUE(archive->verify().intact);

    tamper(QStringLiteral("UPDATE audit_entry SET host = 'other' WHERE action = 'report' AND form = 2"));
    verified = archive->verify();
    EXPECT_FALSE(verified.intact);
    EXPECT_TRUE(verified.problem.contains(QLatin1String("entry 3 (report report:u2/1) was changed")))
        << verified.problem.toStdString();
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
        holder =
            std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder_name));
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

// A station under the role `archive roles` makes: it archives, recorded as the role it is whatever it
// says, and the server refuses it every act that could change, forge or jam what is kept.
TEST_P(ArchiveTest, AStationRoleArchivesButTheServerRefusesItEveryForbiddenAct) {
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
        ASSERT_TRUE(archive.open(&error)) << error.toStdString();
        TArchiveItem claimed = reading_of(*demo, QStringLiteral("station"));
        claimed.envelope.os_user = QStringLiteral("chief_pharmacist"); // someone it is not
        ASSERT_TRUE(archive.store(claimed, &error)) << error.toStdString();
        const auto entries = archive.audit({}, &error);
        ASSERT_TRUE(entries) << error.toStdString();
        EXPECT_EQ(entries->front().os_user, "chief_pharmacist");
        EXPECT_EQ(entries->front().db_user, role); // what the server knows it to be
        EXPECT_GT(entries->front().recorded_at, 0);

        const QString insert_entry = QStringLiteral("INSERT INTO audit_entry (form, at, os_user, full_name, "
                                                    "host, program_version, serial, action, field, "
                                                    "old_value, new_value, reason, accepted, subject, "
                                                    "digest, prev_hash, hash) SELECT 3, 0, 'x', 'x', "
                                                    "'x', 'x', '', 'login', '', '', '', '', 1, "
                                                    "'change:forged/1', '', hash, 'forged' FROM audit_entry "
                                                    "ORDER BY id DESC LIMIT 1");
        const QStringList forbidden = {
            "INSERT INTO schema_version (version, migrated_at) VALUES (5, 0)",
            "DELETE FROM schema_version",
            insert_entry,
            "UPDATE audit_entry SET reason = 'other'",
            "DELETE FROM audit_entry WHERE id = (SELECT MAX(id) FROM audit_entry)",
            "INSERT INTO reading (id, uid, serial, usb_serial, firmware, hardware, record_kind, os_user, "
            "full_name, "
            "host, program_version, origin, read_at, bound_by) VALUES (999999, 'u', '1', '', '', 0, 'usb', "
            "'x', "
            "'x', 'x', 'x', 'x', 0, 'reading:u')",
            "SELECT one FROM audit_lock FOR UPDATE",
            "SELECT one FROM audit_lock",
            "LOCK TABLE audit_entry IN EXCLUSIVE MODE",
            "LOCK TABLE audit_lock IN ACCESS SHARE MODE",
            "LOCK TABLE reading IN EXCLUSIVE MODE",
            "UPDATE trip SET t_max = 0",
            "DELETE FROM content",
            "UPDATE reading SET os_user = 'nobody'",
            "DELETE FROM reading_trip",
            "UPDATE report SET destination = 'elsewhere'",
            "UPDATE product SET bands = '[]'",
            "DELETE FROM shipment_trip",
            "UPDATE shipment SET product = 'other'",
            "UPDATE signature SET decision = 'released'",
            "DELETE FROM signature",
            "INSERT INTO shipment (id, identifier, product, made_at, bound_by) VALUES (999, 'x', 'x', 0, "
            "'x')",
            "CREATE OR REPLACE FUNCTION qm_chain_lock() RETURNS void LANGUAGE sql AS 'SELECT'",
            "CREATE TABLE audit_lock_2 (x int)",
        };
        for (const QString& act : forbidden) {
            EXPECT_FALSE(TScratchDatabase::execute_in_transaction_as(station, act, &error))
                << act.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String("permission denied")) ||
                        error.contains(QLatin1String("must be owner")) ||
                        error.contains(QLatin1String("cannot insert a non-DEFAULT value into column \"id\"")))
                << act.toStdString() << ": " << error.toStdString();
        }
        const TArchive::TVerification verified = archive.verify();
        EXPECT_TRUE(verified.intact) << verified.problem.toStdString();
        EXPECT_EQ(verified.entries, kMigrationEntries + 1);
    }
    qputenv("PGPASSWORD", owner_password);
    EXPECT_EQ(status(*opened()).readings, 1);
    tamper(QStringLiteral("DROP OWNED BY %1").arg(role));
    scratch.reset(); // the database goes before its role
    QString ignored;
    TScratchDatabase::execute_on_server(QStringLiteral("DROP ROLE %1").arg(role), &ignored);
}

// A station made for the previous schema could insert into the trail and the schema's version: migrated,
// it appends through the functions like any other and can no longer write either itself.
TEST_P(ArchiveTest, AStationOfTheOldSchemaLosesItsRightToWriteTheTrail) {
    if (!postgres())
        GTEST_SKIP() << "roles are PostgreSQL's";
    {
        TArchive old(location);
        old.migrate_only_to(2);
        QString error;
        ASSERT_TRUE(old.open(&error)) << error.toStdString();
    }
    const QString role = QStringLiteral("qm_old_station_%1").arg(getpid());
    tamper(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'station-secret'").arg(role));
    tamper(QStringLiteral(
               "GRANT SELECT, INSERT ON schema_version, content, reading, trip, reading_trip, report, "
               "audit_entry TO %1")
               .arg(role));
    opened(); // the owner migrates
    const QByteArray owner_password = qgetenv("PGPASSWORD");
    qputenv("PGPASSWORD", "station-secret");
    TArchiveLocation station = location;
    station.user = role;
    QString error;
    {
        TArchive archive(station);
        ASSERT_TRUE(archive.open(&error)) << error.toStdString();
        EXPECT_TRUE(archive.store(reading_of(*demo, QStringLiteral("station")), &error))
            << error.toStdString();
        // The migration gave it the new tables as it has the others: it may add, never change.
        TShipments shipments(archive);
        TProduct product;
        product.name = QStringLiteral("Vaccine A");
        EXPECT_TRUE(shipments.add_product(product, QStringLiteral("SR-1"), QStringLiteral("new"), &error))
            << error.toStdString();
        EXPECT_TRUE(shipments.new_shipment(QStringLiteral("WB-1"), product.name, &error))
            << error.toStdString();
        // And it may sign a decision, never change one.
        const auto evidence = shipment_evidence(archive, QStringLiteral("WB-1"), &error);
        ASSERT_TRUE(evidence) << error.toStdString();
        EXPECT_TRUE(TSignatures(archive).sign(
            {QStringLiteral("qa"), QStringLiteral("Q. A."), 1},
            {QStringLiteral("WB-1"), TDecision::Quarantined, QStringLiteral("Held"), QString()}, *evidence,
            &error))
            << error.toStdString();
        EXPECT_FALSE(TScratchDatabase::execute_as(
            station, QStringLiteral("UPDATE signature SET decision = 'released'"), &error));
        EXPECT_FALSE(TScratchDatabase::execute_as(
            station, QStringLiteral("UPDATE product SET reference = 'x'"), &error));
        for (const char* act :
             {"INSERT INTO schema_version (version, migrated_at) VALUES (5, 0)",
              "INSERT INTO audit_entry (form, at, os_user, full_name, host, program_version, "
              "serial, action, field, old_value, new_value, reason, accepted, subject, digest, "
              "prev_hash, hash) VALUES (3, 0, '', '', '', '', '', '', '', '', '', '', 1, 'x', "
              "'', 'x', 'x')"}) {
            EXPECT_FALSE(TScratchDatabase::execute_as(station, QLatin1String(act), &error)) << act;
            EXPECT_TRUE(error.contains(QLatin1String("permission denied")))
                << act << ": " << error.toStdString();
        }
    }
    qputenv("PGPASSWORD", owner_password);
    EXPECT_TRUE(opened()->verify().intact);
    tamper(QStringLiteral("DROP OWNED BY %1").arg(role));
    scratch.reset();
    QString ignored;
    TScratchDatabase::execute_on_server(QStringLiteral("DROP ROLE %1").arg(role), &ignored);
}

// A station that takes the trail's lock and keeps it stops no other beyond its lock time-out: the other's
// item goes to the spool, which says why, and is written once the lock is free.
TEST_P(ArchiveTest, AStationHoldingTheLockCannotHangAnother) {
    if (!postgres())
        GTEST_SKIP() << "SQLite's busy time-out does this on one computer";
    opened();
    const QString holder_name = QStringLiteral("lock-holder");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), holder_name);
        holder.setDatabaseName(location.database);
        ASSERT_TRUE(holder.open());
        QSqlQuery hold(holder);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(hold.exec(QStringLiteral("SELECT qm_chain_lock()")));

        TArchiveLocation impatient = location;
        impatient.lock_timeout_ms = 200;
        TArchive other(impatient);
        QString error;
        ASSERT_TRUE(other.open(&error)) << error.toStdString();
        EXPECT_FALSE(other.store(reading_of(*demo, QStringLiteral("station")), &error));
        EXPECT_TRUE(error.contains(QLatin1String("lock timeout"))) << error.toStdString();

        const QString spool = dir.filePath("spool.sqlite");
        {
            TArchiveWriter writer(impatient, spool);
            writer.submit(reading_of(*demo, QStringLiteral("station")));
            writer.flush();
            EXPECT_EQ(writer.state().spooled, 1);
            EXPECT_TRUE(writer.state().problem.contains(QLatin1String("lock timeout")))
                << writer.state().problem.toStdString();
        }
        hold.exec(QStringLiteral("ROLLBACK"));
        holder.close();
        TArchiveWriter writer(impatient, spool);
        writer.flush();
        EXPECT_EQ(writer.state().spooled, 0);
        EXPECT_EQ(writer.state().written, 1);
    }
    QSqlDatabase::removeDatabase(holder_name);
    EXPECT_EQ(status(*opened()).readings, 1);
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
    // Where a report was handed out travels with it; bytes spooled before it existed still read.
    TArchiveItem report = report_of(*device, 1, REPORT_FULL, {}, QStringLiteral("cli"));
    report.reports[0].destination = QStringLiteral("d");
    const QByteArray with = serialise(report);
    EXPECT_EQ(deserialise(with)->reports.at(0).destination, "d");
    const auto older = deserialise(with.chopped(4 + 4 + 2)); // the count and one text of one character
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->reports.at(0).destination.isEmpty());
    EXPECT_EQ(older->reports.at(0).number, report.reports[0].number);
    for (const QByteArray& damaged :
         {QByteArray(), QByteArray("QMA1"), bytes.left(bytes.size() / 2), QByteArray(64, '\xff')})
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
    older.chop(4 + 4); // the count and an empty text's 32-bit length: the fields older programs never wrote
    const auto old_back = deserialise(older);
    ASSERT_TRUE(old_back);
    EXPECT_TRUE(old_back->reports[0].destination.isEmpty());
    EXPECT_EQ(old_back->reports[0].validation_key, item.reports[0].validation_key);
}

} // namespace
} // namespace qm
