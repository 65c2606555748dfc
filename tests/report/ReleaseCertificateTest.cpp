// The release certificate: it verifies like a report, and says what the decision rests on in either language.
#include "report/ReleaseCertificate.h"

#include "PdfContent.h"
#include "report/ValidationKey.h"
#include "text/StringTable.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Infinite bounds make the open-ended bands below; the expected texts "above 25.0 C" and "below
// 2.0 C" come from the bands whose upper or lower bound is infinite.
constexpr int64_t kStart = 1'797'235'200; // 14.12.2026 08:00 UTC
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds one logger's trip of the given length. It has a reading every minute from start to end
// inclusive, at base except for a stretch in the middle at peak. t_min and t_max are set from base
// and peak, not from the readings.
TCertificateTrip trip(const char* serial, int64_t from, int minutes, double base, double peak,
                      bool violated) {
    TCertificateTrip t;
    t.serial = QString::fromLatin1(serial);
    t.start = from;
    t.end = from + int64_t(minutes) * 60;
    t.violated = violated;
    t.t_min = base;
    t.t_max = peak;
    // For 360 minutes this gives 361 readings. m from 121 to 179 (past a third, short of a half)
    // reads the peak, 59 readings in all; for 240 minutes the peak runs from m = 81 to 119.
    for (int m = 0; m <= minutes; ++m)
        t.readings.push_back({from + int64_t(m) * 60, m > minutes / 3 && m < minutes / 2 ? peak : base});
    return t;
}

// A decided shipment whose numbers the language test reads back: the values set here show up in
// its expected texts.
TReleaseCertificate certificate() {
    TReleaseCertificate c;
    c.shipment = QStringLiteral("WB-2026-0815");
    c.product = QStringLiteral("Vaccine X");
    c.product_version = 3;
    c.label_low = 2;
    c.label_high = 8;
    // Of the first band, 72 * 3600 s and 5400 s are expected as "72 h 00 min" and "1 h 30 min",
    // and their difference as "70 h 30 min". The second band's 0 less 600 s is expected as "-0 h
    // 10 min".
    c.bands = {{8, 25, 72 * 3600, 5400, 3600, QStringLiteral("SR-114")},
               {25, kInf, 0, 600, 600, QStringLiteral("SR-114")},
               {-kInf, 2, 0, 0, 0, QStringLiteral("SR-115")}};
    c.in_range = 10 * 3600;
    // 1800 s is expected as "0 h 30 min" and the 4200 s below as "1 h 10 min". The MKT of 6.84 is
    // printed to one decimal, "6.8 C".
    c.unknown = 1800;
    c.longest_excursion = 4200;
    c.mkt = 6.84;
    // Expected as "BUDGET EXCEEDED", while the decision below is expected as "RELEASED": the
    // verdict and the decision are printed apart.
    c.verdict = TCertificateVerdict::BudgetExceeded;
    // Only the second trip is marked violated, and it peaks at 26.5, above the 25 band edge, so
    // the texts hold both "VIOLATION" and "OK". The third trip starts 7 h later and is shorter.
    c.trips = {trip("QM1001", kStart, 360, 5, 9.5, false), trip("QM1002", kStart, 360, 4.5, 26.5, true),
               trip("QM1003", kStart + 7 * 3600, 240, 6, 7, false)};
    c.decision = TDecision::Released;
    // Two signatures with opposite UTC offsets. 3 h ahead shows the 08:00 UTC signing as 11:00
    // local, and 5 h behind shows the 08:30 signing as 03:30 local. The first decides Quarantined
    // with no comment, the second Released with one.
    c.signatures = {{QStringLiteral("Anna Berg"),
                     QStringLiteral("aberg"),
                     kStart + 86400,
                     3 * 3600,
                     QStringLiteral("Quality review"),
                     TDecision::Quarantined,
                     {}},
                    {QStringLiteral("Иван Петров"), QStringLiteral("ipetrov"), kStart + 2 * 86400 + 1800,
                     -5 * 3600, QStringLiteral("Release by the qualified person"), TDecision::Released,
                     QStringLiteral("Stability study SR-114 covers 40 minutes above 25 C")}};
    // Printed as it stands after "Audit trail head at signing:"; the language test looks for this
    // very string.
    c.archive_head = QStringLiteral("9f2c4e51d0a7b3e8c6f1a2d4e5b7c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f70");
    c.made_at = kStart + 3 * 86400;
    return c;
}

// Registers the shared string table with a dispatcher set to English before each test and
// unregisters it after, so texts resolve in the active language and no registration outlives its
// test.
class ReleaseCertificate : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.register_table(&shared_strings());
        dispatcher.set_active_language(LANG_ENGLISH);
    }
    void TearDown() override { dispatcher.unregister_table(&shared_strings()); }

    // Builds the certificate as PDF bytes. An empty result fails the test with the builder's
    // error, and the bytes come back as a QByteArray so the tests can search and alter them.
    static QByteArray make(const TReleaseCertificate& c) {
        QString error;
        const std::vector<uint8_t> pdf = build_release_certificate(c, &error);
        EXPECT_FALSE(pdf.empty()) << error.toStdString();
        return QByteArray(reinterpret_cast<const char*>(pdf.data()), qsizetype(pdf.size()));
    }

    TLangDispatcher dispatcher;
};

TEST_F(ReleaseCertificate, CarriesAValidationKeyThatVerifies) {
    const QByteArray pdf = make(certificate());
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(pdf.constData()), std::size_t(pdf.size()));
    EXPECT_EQ(verify_validation_key(bytes), TValidation::Valid);
    EXPECT_EQ(validation_key(bytes).size(), 16u);

    // One byte of the text changed: the key no longer holds.
    QByteArray altered = pdf;
    // The shipment name must appear literally in the bytes, and not at position 0, where a PDF has
    // its header. Index 3 is the first '2' after "WB-"; overwriting it with '3' keeps the length,
    // so only the content differs.
    const qsizetype at = altered.indexOf("WB-2026-0815");
    ASSERT_GT(at, 0);
    altered[at + 3] = '3';
    EXPECT_EQ(verify_validation_key(std::span(reinterpret_cast<const uint8_t*>(altered.constData()),
                                              std::size_t(altered.size()))),
              TValidation::Altered);
    // When QM_CERTIFICATE_OUT names a file, the certificate is also written there to be looked at.
    // A file that fails to open is passed over without failing the test.
    if (const QString out = qEnvironmentVariable("QM_CERTIFICATE_OUT"); !out.isEmpty()) {
        QFile file(out);
        if (file.open(QIODevice::WriteOnly))
            file.write(pdf);
    }
}

TEST_F(ReleaseCertificate, TextsInEitherLanguage) {
    const QString english = test::pdf_text(make(certificate()));
    for (const char* text : {"SHIPMENT RELEASE CERTIFICATE",
                             "Shipment:WB-2026-0815",
                             "Product:Vaccine X, version 3",
                             "RELEASED",
                             "Quartz Frost LLC",
                             "Labelled range:2.0 – 8.0 C",
                             "8.0 – 25.0 C",
                             "above 25.0 C",
                             "below 2.0 C",
                             "72 h 00 min",
                             "1 h 30 min",
                             "70 h 30 min",
                             "-0 h 10 min",
                             "SR-114",
                             "Unknown time:0 h 30 min",
                             "Longest excursion:1 h 10 min",
                             "MKT of the shipment:6.8 C",
                             "BUDGET EXCEEDED",
                             "QM1002",
                             "14.12.2026 08:00:00",
                             "26.5 C",
                             "VIOLATION",
                             "OK",
                             "Every logger of the shipment (UTC)",
                             "Signed by:Anna Berg",
                             "User:aberg",
                             "Date and time (UTC):15.12.2026 08:00:00",
                             "Local time:15.12.2026 11:00:00 UTC+03:00",
                             "Local time:16.12.2026 03:30:00 UTC-05:00",
                             "Meaning:Quality review",
                             "QUARANTINED",
                             "Release by the qualified person",
                             "Stability study SR-114 covers 40 minutes above 25 C",
                             "Audit trail head at signing:",
                             "9f2c4e51d0a7b3e8c6f1a2d4e5b7c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f70",
                             "quellmark-cli verify FILE"})
        EXPECT_TRUE(english.contains(QString::fromUtf8(text))) << text << "\n" << english.toStdString();

    // The same dispatcher switched to Russian; the builder picks its texts from the active
    // language, so the second build differs only in language.
    dispatcher.set_active_language(LANG_RUSSIAN);
    const QByteArray russian_pdf = make(certificate());
    // The Russian copy goes next to the English one, under the given name with ".ru.pdf" appended.
    if (const QString out = qEnvironmentVariable("QM_CERTIFICATE_OUT"); !out.isEmpty()) {
        QFile file(out + QStringLiteral(".ru.pdf"));
        if (file.open(QIODevice::WriteOnly))
            file.write(russian_pdf);
    }
    const QString russian = test::pdf_text(russian_pdf);
    for (const char* text :
         {"СЕРТИФИКАТ ВЫПУСКА ПАРТИИ", "Отправка: WB-2026-0815", "Продукт: Vaccine X, версия 3", "ВЫПУЩЕНО",
          "ООО «Кварцевый иней»", "выше 25.0°C", "ниже 2.0°C", "72 ч 00 мин", "БЮДЖЕТ ПРЕВЫШЕН", "НАРУШЕНИЕ",
          "НОРМА", "Все логгеры отправки (время UTC)", "Подписал: Иван Петров", "Значение подписи:",
          "КАРАНТИН", "Голова журнала аудита при подписании:", "quellmark-cli verify ФАЙЛ"})
        EXPECT_TRUE(russian.contains(QString::fromUtf8(text))) << text << "\n" << russian.toStdString();
    // No English label is left in the Russian build.
    EXPECT_FALSE(russian.contains(QStringLiteral("Signed by")));
}

TEST_F(ReleaseCertificate, EveryTextExistsInBothLanguages) {
    // Walks every text key below CT_COUNT in both languages, so a key added without a translation
    // fails here rather than printing an empty label.
    for (int key = 0; key < CT_COUNT; ++key)
        for (int language : {LANG_RUSSIAN, LANG_ENGLISH})
            EXPECT_FALSE(certificate_text(TCertificateText(key), language).isEmpty())
                << key << " " << language;
}

// A shipment of many trips and long comments flows onto further pages; nothing is drawn off a page or lost.
TEST_F(ReleaseCertificate, ALongShipmentFlowsOntoFurtherPages) {
    TReleaseCertificate c = certificate();
    c.trips.clear();
    // Forty trips in place of three, with serials QM2000 to QM2039 (the number padded to three
    // digits). Each starts an hour after the last, lasts 50 minutes, stays flat between 5 and 6
    // and is not violated.
    for (int i = 0; i < 40; ++i)
        c.trips.push_back(trip(QStringLiteral("QM2%1").arg(i, 3, 10, QLatin1Char('0')).toLatin1().constData(),
                               kStart + i * 3600, 50, 5, 6, false));
    // A sentence repeated six times. It goes on a copy of the last signature, so the document
    // carries three signatures, the last with a comment long enough to wrap over several lines.
    const QString long_comment =
        QStringLiteral("The excursion happened during the hand-over at the airport. ").repeated(6);
    c.signatures.push_back(c.signatures.back());
    c.signatures.back().comment = long_comment;
    const QByteArray pdf = make(c);
    if (const QString out = qEnvironmentVariable("QM_CERTIFICATE_OUT"); !out.isEmpty()) {
        QFile file(out + QStringLiteral(".long.pdf"));
        if (file.open(QIODevice::WriteOnly))
            file.write(pdf);
    }
    const std::vector<test::TPageContent> pages = test::pdf_pages(pdf);
    // The content must spread over at least three pages for the page-flow checks below to mean
    // anything.
    ASSERT_GE(pages.size(), 3u);
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (const test::TShownText& t : pages[p].texts) {
            // Each text's baseline must lie between 9 mm from the top and 4 mm from the bottom of
            // a 297 mm high page.
            EXPECT_GE(test::mm_from_top(t.y), 9.0) << "page " << p + 1 << ": " << t.text.toStdString();
            EXPECT_LE(test::mm_from_top(t.y), 297.0 - 4.0)
                << "page " << p + 1 << ": " << t.text.toStdString();
        }
    // The trips' table heading is repeated on the page the table goes on to.
    const auto headings = [](const test::TPageContent& page) {
        // Counts the texts that are exactly the trips' table heading "Logger". One on each of the
        // first two pages shows the heading repeated where the table continues.
        return std::count_if(page.texts.begin(), page.texts.end(),
                             [](const test::TShownText& t) { return t.text == "Logger"; });
    };
    EXPECT_EQ(headings(pages[0]), 1);
    EXPECT_EQ(headings(pages[1]), 1);
    // The chart's time axis writes the date above the time, never both on one line.
    const auto& second = pages[1].texts;
    int labels = 0;
    for (const test::TShownText& date : second) {
        // Picks date labels: ten characters, a dot at index 2 and a leading '1', which the days of
        // these trips share.
        if (!date.text.startsWith("1") || date.text.size() != 10 || date.text[2] != '.')
            continue;
        for (const test::TShownText& time : second) {
            // Pairs each date with every HH:MM time less than 30 pt to either side. The date must
            // stand more than 5 pt higher, since PDF y grows upward.
            if (time.text.size() == 5 && time.text[2] == ':' && std::abs(time.x - date.x) < 30) {
                ++labels;
                EXPECT_GT(date.y - time.y, 5.0) << date.text.toStdString() << " " << time.text.toStdString();
            }
        }
    }
    // At least one pair must be found, so the check above cannot pass on no labels at all.
    EXPECT_GT(labels, 0);
    const QString text = test::pdf_text(pdf);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("QM2%1").arg(i, 3, 10, QLatin1Char('0')))) << i;
    // The footer shows the page count as the last page's number, so every page is counted.
    EXPECT_TRUE(text.contains(QStringLiteral("Page %1").arg(pages.size())));
    // simplified() joins the lines the comment was wrapped into. The end of one sentence followed
    // by the start of the next shows that the wrapped comment lost no text between lines.
    EXPECT_TRUE(text.simplified().contains(QStringLiteral("hand-over at the airport. The excursion")));
}

// Nothing decided yet and no product: said so, not left blank.
TEST_F(ReleaseCertificate, AnUndecidedShipmentWithoutAProduct) {
    // The product, its bands and every signature are removed, the verdict is NoProduct, there is
    // no decision and the MKT is NaN. Each gap must be printed as a phrase.
    TReleaseCertificate c = certificate();
    c.product.clear();
    c.bands.clear();
    c.verdict = TCertificateVerdict::NoProduct;
    c.decision = TDecision::None;
    c.signatures.clear();
    c.mkt = std::nan("");
    const QString text = test::pdf_text(make(c));
    for (const char* expected : {"Product:none given", "NO PRODUCT GIVEN", "NOT DECIDED", "No signatures."})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
}

} // namespace
} // namespace qm
