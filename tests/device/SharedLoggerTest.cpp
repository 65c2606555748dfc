// A logger is held by one program at a time, and replies that belong to nobody never pass as answers.
#include "SimLink.h"
#include "device/Commands.h"
#include "device/DeviceLister.h"
#include "device/HidReport.h"
#include "device/HidapiBackend.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace qm {
namespace {

using test::pump_until;

TEST(SharedLogger, ALateRestOfAReplyIsNotTakenAsTheNextAnswer) {
    TSimLinkFaults faults;
    faults.late_reply_after_bytes = 1000; // inside the log, which is several kilobytes long
    faults.late_pause = std::chrono::milliseconds(700);
    test::TSimLink link(demo_logger_setup(test::kPassword), faults);
    ASSERT_TRUE(link.connect());
    const std::unique_ptr<TDeviceUSB> device = link.device();
    ASSERT_TRUE(device->Login());
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_FALSE(device->ReadLog()); // the logger paused longer than the read time-out
    // The person answers "Retry?" after the rest has come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_EQ(device->serial_text(), "0042");
    EXPECT_EQ(uint32_t{device->info->log_size}, uint32_t{link.logger->info().log_size});
    ASSERT_TRUE(device->ReadLog());
    EXPECT_EQ(device->trips.size(), 3u);
}

TEST(SharedLogger, ASecondOpenerIsRefusedAsInUse) {
    test::TSimLink link(demo_logger_setup(test::kPassword));
    ASSERT_TRUE(link.connect());
    bool connected = false;
    auto second = TCommunication::Create(link.bus, link.path, [&](TCommunication&) { connected = true; });
    ASSERT_TRUE(pump_until([&] { return second->finished(); }));
    EXPECT_FALSE(connected);
    EXPECT_TRUE(second->in_use());

    // Once the first lets go, the logger can be taken.
    link.channel->Stop();
    link.channel.reset();
    ASSERT_TRUE(pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }));
    EXPECT_TRUE(link.connect());
}

TEST(SharedLogger, CopiesOfAnotherProgramsRepliesAreDrained) {
    test::TSimLink link(demo_logger_setup(test::kPassword));
    ASSERT_TRUE(link.connect());
    const std::unique_ptr<TDeviceUSB> device = link.device();
    ASSERT_TRUE(device->Login());
    ASSERT_TRUE(device->ReadInfo());
    // A program that takes no lock asks for the log; hidraw hands our channel a copy of every report.
    const std::unique_ptr<THidHandle> stranger = link.bus->open_unlocked(link.path);
    ASSERT_TRUE(stranger);
    THidReport request{};
    request[0] = kReportId;
    request[1] = 1;
    request[2] = CMD_READ_LOG;
    ASSERT_EQ(stranger->write(request.data(), request.size()), int(kReportSize));
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_EQ(device->serial_text(), "0042");
    EXPECT_EQ(uint32_t{device->info->log_size}, uint32_t{link.logger->info().log_size});
}

TEST(SharedLogger, TheListerShowsALoggerAnotherProgramHolds) {
    auto bus = std::make_shared<TSimBus>();
    const std::string path =
        bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)), sim_usb_serial(42));
    const std::unique_ptr<THidHandle> other = bus->open(path, nullptr); // the other program
    ASSERT_TRUE(other);
    int in_use = 0;
    TDeviceLister::THooks hooks;
    hooks.in_use = [&](TDeviceUSB&) {
        ++in_use;
    };
    hooks.failed = [](TDeviceUSB&) {
        ADD_FAILURE() << "no connect sequence runs on a logger in use";
    };
    TDeviceLister lister(bus, test::kPassword, hooks);
    lister.start();
    ASSERT_TRUE(pump_until([&] { return in_use == 1; }));
    ASSERT_EQ(lister.devices().size(), 1u);
    EXPECT_TRUE(lister.devices()[0]->in_use);
    EXPECT_FALSE(lister.devices()[0]->connected);
    EXPECT_EQ(lister.devices()[0]->usb_serial, sim_usb_serial(42));
}

TEST(SharedLogger, TheListerEndsChannelsStillOpeningBeforeItGoes) {
    auto bus = std::make_shared<TSimBus>();
    TSimLinkFaults slow;
    slow.pace = std::chrono::milliseconds(30); // the handshake is still going when the lister goes
    {
        TDeviceLister lister(bus, test::kPassword, {});
        lister.start();
        for (int i = 0; i < 4; ++i)
            bus->plug(std::make_shared<TSimLogger>(demo_logger_setup(test::kPassword)),
                      sim_usb_serial(50 + i), slow);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(TCommunication::wait_all_ended(std::chrono::milliseconds(0)));
}

// hidapi's global state is reached from many channel threads at once: two docks' worth of loggers
// arriving together. Missing nodes take hidapi through its error path, which replaces its error string.
TEST(SharedLogger, HidapiIsOpenedAndClosedFromManyThreadsAtOnce) {
    QTemporaryDir dir;
    auto backend = std::make_shared<THidapiBackend>();
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string path =
                    dir.filePath(QStringLiteral("hidraw-%1-%2").arg(t).arg(i)).toStdString();
                THidOpenFailure failure = THidOpenFailure::InUse;
                if (backend->open(path, &failure))
                    ++opened;
                EXPECT_EQ(failure, THidOpenFailure::Unavailable);
                if (i % 8 == 0) {
                    (void)backend->enumerate(kLoggerVendorId, kLoggerProductId);
                    THidapiBackend another; // hid_init and hid_exit on this thread
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(opened, 0);
}

} // namespace
} // namespace qm
