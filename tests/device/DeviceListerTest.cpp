/*
 * Tests the lister that watches a simulated bus, creates a TDeviceUSB per logger serial, connects
 * it and reports each step through hooks. Journal turns the hooks into a list of event strings and
 * answers the retry question a set number of times, so a test can compare the exact order of
 * created, connected, removed, failed and destroying. Tests drive the Qt event loop with
 * pump_until while channels work on their own threads.
 */
#include "device/DeviceLister.h"

#include "SimLink.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace qm {
namespace {

using test::pump_until;

struct Journal {
    std::vector<std::string> events;
    int retries = 0;
    int retry_yes = 0; // how many times to answer Yes

    TDeviceLister::THooks hooks() {
        TDeviceLister::THooks h;
        // Counts each question and answers Yes while retry_yes is above zero; the post-decrement
        // makes retry_yes = 1 answer Yes once, then No.
        h.retry = [this](TDeviceUSB&) {
            ++retries;
            return retry_yes-- > 0;
        };
        h.created = [this](TDeviceUSB& d) {
            // Logs the raw USB serial, while the other hooks log serial_text(), which reads DEAD
            // until an info record has been read.
            events.push_back("created " + QString::fromStdU16String(d.usb_serial).toStdString());
        };
        h.destroying = [this](TDeviceUSB&) {
            events.push_back("destroying");
        };
        h.connected = [this](TDeviceUSB& d) {
            events.push_back("connected " + d.serial_text().toStdString());
        };
        h.failed = [this](TDeviceUSB& d) {
            events.push_back("failed " + d.serial_text().toStdString());
        };
        h.removed = [this](TDeviceUSB& d) {
            events.push_back("removed " + d.serial_text().toStdString());
        };
        return h;
    }
};

// Plugging serial 42 must create and connect one device with three trips. Unplugging keeps it
// listed but disconnected, trips intact. Replugging destroys the old object and creates a new one,
// six events so far, and leaving the scope destroys the last.
TEST(DeviceLister, PlugUnplugAndReplugTheSameLogger) {
    auto bus = std::make_shared<TSimBus>();
    Journal journal;
    {
        TDeviceLister lister(bus, test::kPassword, journal.hooks());
        lister.start();
        const std::string path =
            bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        ASSERT_TRUE(pump_until([&] { return journal.events.size() == 2; }));
        ASSERT_EQ(lister.devices().size(), 1u);
        EXPECT_TRUE(lister.devices()[0]->connected);
        EXPECT_EQ(lister.devices()[0]->trips.size(), 3u);

        bus->unplug(path);
        ASSERT_TRUE(pump_until([&] { return journal.events.size() == 3; }));
        ASSERT_EQ(lister.devices().size(), 1u) << "the device stays, disconnected";
        EXPECT_FALSE(lister.devices()[0]->connected);
        EXPECT_EQ(lister.devices()[0]->trips.size(), 3u);

        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
        ASSERT_TRUE(pump_until([&] { return journal.events.size() == 6; }));
        EXPECT_EQ(lister.devices().size(), 1u) << "the same serial replaces the old object";
        EXPECT_TRUE(lister.devices()[0]->connected);
    }
    EXPECT_EQ(journal.events, (std::vector<std::string>{
                                  "created QMSIM00000000042", "connected 0042", "removed 0042", "destroying",
                                  "created QMSIM00000000042", "connected 0042", "destroying"}));
    // Keeps the loop running until every channel thread has ended after the lister is gone.
    EXPECT_TRUE(pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }));
}

TEST(DeviceLister, SilentLoggerIsAskedAboutAndLeftDisconnected) {
    auto bus = std::make_shared<TSimBus>();
    TSimLinkFaults faults;
    // silence_after_bytes = 0 means the logger never answers. With one Yes the hook is asked twice
    // before the lister gives up, and the device stays listed with no channel and a DEAD serial;
    // the longer wait allows for both attempts' time-outs.
    faults.silence_after_bytes = 0;
    bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(13), faults);
    Journal journal;
    journal.retry_yes = 1;
    TDeviceLister lister(bus, test::kPassword, journal.hooks());
    lister.start();
    ASSERT_TRUE(pump_until([&] { return journal.events.size() == 2; }, 10000));
    EXPECT_EQ(journal.retries, 2) << "Yes ran the sequence again; No gave up";
    EXPECT_EQ(journal.events.back(), "failed DEAD");
    ASSERT_EQ(lister.devices().size(), 1u);
    EXPECT_FALSE(lister.devices()[0]->connected);
    EXPECT_FALSE(lister.devices()[0]->channel());
}

TEST(DeviceLister, OnlyLoggersAreOffered) {
    auto bus = std::make_shared<TSimBus>();
    Journal journal;
    TDeviceLister lister(bus, test::kPassword, journal.hooks());
    // A vendor and product pair other than the logger's must add no device and fire no hook, even
    // after the event loop runs.
    lister.Offer({"sim:none", 0x1234, 0x0304, u"QMSIM00000000001"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(lister.devices().empty());
    EXPECT_TRUE(journal.events.empty());
}

} // namespace
} // namespace qm
