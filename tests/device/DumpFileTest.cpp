#include "device/DumpFile.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Found by fuzzing: a dump of a logger with an empty log copied zero bytes through a null pointer.
TEST(DumpFile, ALoggerWithAnEmptyLogRoundTrips) {
    QTemporaryDir dir;
    TLoggerDump dump;
    std::memcpy(dump.info.name, "0107", 4);
    dump.usb_serial = u"QMSIM00000000107";
    const QString path = dir.filePath("empty.qmdump");
    QString error;
    ASSERT_TRUE(write_logger_dump(path, dump, &error)) << error.toStdString();
    const std::optional<TLoggerDump> read = read_logger_dump(path, &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_TRUE(read->log_image.empty());
    EXPECT_EQ(read->usb_serial, dump.usb_serial);
    EXPECT_EQ(std::string(read->info.name, 4), "0107");
}

TEST(DumpFile, DamagedBytesAreRefusedWithAReason) {
    for (const QByteArray& bytes : {QByteArray(), QByteArray("QMDUMP"), QByteArray(200, '\xff')}) {
        QString error;
        EXPECT_FALSE(parse_logger_dump(bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
} // namespace qm
