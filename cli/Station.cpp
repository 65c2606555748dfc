/*
 * Reads every matching USB logger that appears, each on its own thread, and writes the report of
 * its newest trip. start() routes the gate's arrival and removal callbacks to Offer and Removed,
 * then offers the loggers already attached. Offer opens a channel whose connect callback reaches
 * Connected, which builds a TReader and starts read on a new thread. A successful read is archived
 * and handed to produce on pool_. Every outcome ends as one line queued back to the station's
 * thread, where done_ is counted, and the destructor tears this down in a fixed order.
 */
#include "Station.h"

#include "archive/Archivist.h"
#include "device/QueuedCall.h"
#include "report/ReportBuilder.h"
#include "settings/AtomicFile.h"
#include "text/FileNames.h"
#include "text/StringTable.h"
#include "trips/CsvExport.h"

#include <QFileInfo>
#include <QPointer>
#include <atomic>

namespace qm {

// One connected logger: its channel, the device state read through it, and the thread reading it.
// It is shared by readers_ and that thread's lambda, so it lives as long as either. pulled_out is
// set by Removed and lets a failed read be worded as an unplug rather than as silence.
struct TStation::TReader {
    std::shared_ptr<TCommunication> channel;
    std::shared_ptr<TDeviceUSB> device;
    std::atomic<bool> pulled_out{false};
    std::thread thread;
};

namespace {

// Leads every line with the logger's serial text, followed in parentheses by its USB serial
// string.
QString who(const TDeviceUSB& device) {
    return QStringLiteral("%1 (%2)").arg(device.serial_text(), QString::fromStdU16String(device.usb_serial));
}

} // namespace

// gate_ sends device arrivals to Offer and removals to Removed, both on this station.
TStation::TStation(std::shared_ptr<THidBackend> backend, TOptions options, TSay say, QObject* parent)
    : QObject(parent)
    , backend_(std::move(backend))
    , options_(std::move(options))
    , say_(std::move(say))
    , gate_(
          this, [this](const THidDeviceInfo& device) { Offer(device); },
          [this](THidSystemHandle handle) { Removed(handle); }) {
    // Up to one report per core is built at the same time; further ones wait in the pool's queue.
    pool_.setMaxThreadCount(QThread::idealThreadCount());
}

TStation::~TStation() {
    // The gate is closed and the listener cleared first, so no Offer or Removed can start while
    // the station is being taken apart.
    gate_.close();
    backend_->set_listener({});
    for (const auto& weak : channels_)
        if (auto channel = weak.lock())
            channel->Stop();
    // Threads are joined only after their channels have been stopped. The pool is then drained, so
    // no produce call is left running.
    for (const auto& reader : readers_)
        if (reader->thread.joinable())
            reader->thread.join();
    pool_.waitForDone();
    // Strong references keep the still-live channels from expiring during the wait, which ends
    // when all of them report finished or after 5000 ms.
    std::vector<std::shared_ptr<TCommunication>> running;
    for (const auto& weak : channels_)
        if (auto channel = weak.lock())
            running.push_back(std::move(channel));
    pump_until(
        [&] {
            return std::all_of(running.begin(), running.end(), [](const auto& c) { return c->finished(); });
        },
        5000);
}

void TStation::start() {
    // The listener goes in before the enumeration, so a logger plugged in between the two is still
    // heard of.
    backend_->set_listener(gate_.listener());
    for (const THidDeviceInfo& device : backend_->enumerate(kLoggerVendorId, kLoggerProductId))
        Offer(device);
}

void TStation::Offer(const THidDeviceInfo& device) {
    // Anything but the logger's vendor and product id is ignored, whether it came from the
    // enumeration or from a notice.
    if (device.vendor_id != kLoggerVendorId || device.product_id != kLoggerProductId)
        return;
    // A callback may fire after the station is gone, and the QPointer makes it do nothing then.
    QPointer<TStation> self(this);
    TChannelOptions options;
    options.main_context = this;
    // A logger held by another program still counts as done: its line names the HID serial and the
    // in-use text.
    options.on_in_use = [self, device](TCommunication&) {
        if (self) {
            ++self->done_;
            self->say_(
                QStringLiteral("%1: %2").arg(QString::fromStdU16String(device.serial), ids(IDS_IN_USE)));
        }
    };
    // Only weak references are kept, so this list never holds a channel alive; the destructor uses
    // them to stop what still runs.
    channels_.push_back(TCommunication::Create(
        backend_, device.path,
        [self](TCommunication& channel) {
            if (self)
                self->Connected(channel.shared_from_this());
        },
        std::move(options)));
    // Expired channels are pruned on each offer, so the list does not grow with every logger ever
    // seen.
    std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
}

void TStation::Connected(const std::shared_ptr<TCommunication>& channel) {
    auto reader = std::make_shared<TReader>();
    reader->channel = channel;
    // Each connection gets a fresh device object that carries the configured default password.
    reader->device = std::make_shared<TDeviceUSB>(channel->usb_serial(), options_.default_password);
    reader->device->set_channel(channel);
    // Without the option, the device keeps its own UTC offset.
    if (options_.utc_offset)
        reader->device->utc_offset = std::chrono::seconds(*options_.utc_offset);
    // The reader is listed before its thread starts, so Removed can find it and the destructor can
    // join it.
    readers_.push_back(reader);
    // Each logger is read on its own thread, so none waits for another's log.
    reader->thread = std::thread([this, reader] { read(reader); });
}

void TStation::Removed(THidSystemHandle handle) {
    // Readers are matched by device handle; pulled_out makes a failed read be reported as an
    // unplug.
    for (const auto& reader : readers_)
        if (reader->channel->device_handle() == handle) {
            reader->pulled_out = true;
            reader->channel->Stop();
        }
}

void TStation::read(const std::shared_ptr<TReader>& reader) {
    TDeviceUSB& device = *reader->device;
    // The chain stops at the first step that fails, so a refused login reads neither the
    // information nor the log.
    const bool read = device.Login() && device.ReadInfo() && device.ReadLog();
    // On either outcome the device is detached and the channel stopped, so produce works only on
    // what was already read.
    device.set_channel(nullptr);
    reader->channel->Stop();
    if (!read) {
        // Said from the main thread, after the removal notice that the unplug queued before the read failed.
        queue_call(this, [this, reader] {
            ++done_;
            say_(QStringLiteral("%1: connection error: %2")
                     .arg(who(*reader->device),
                          reader->pulled_out ? QStringLiteral("the logger was pulled out while it was read")
                                             : QStringLiteral("the logger did not answer")));
        });
        return;
    }
    // Only a complete reading is marked connected and archived.
    device.connected = true;
    archive_reading(device);
    // The report is built on the pool, which lets this thread end as soon as the logger has been
    // read.
    pool_.start(THandedOverCall([this, reader] { produce(reader); }));
}

// The report (and CSV) of the newest trip, named by report number; one line either way.
void TStation::produce(const std::shared_ptr<TReader>& reader) {
    const TDeviceUSB& device = *reader->device;
    // Trips are numbered from 1 for the oldest, so the count is the newest trip's number: with
    // three trips it is 3.
    const int number = int(device.trips.size());
    if (number == 0) {
        // A logger with no trip still gets its line, using English text from the shared string
        // table.
        say_later(QStringLiteral("%1: %2").arg(who(device), TSharedStringTable::text(IDS_93, LANG_ENGLISH)));
        return;
    }
    QString error;
    const std::vector<uint8_t> pdf = build_trip_report(device, number, options_.variant, &error);
    const QString name = safe_file_name(report_number(device, number));
    const QString pdf_path = options_.out.filePath(name + QStringLiteral(".pdf"));
    // An empty PDF counts as a failure, the same as a failed write, and error carries the reason
    // in either case.
    if (pdf.empty() || !write_file_atomically(pdf_path, pdf, &error)) {
        say_later(QStringLiteral("%1: the report could not be written: %2").arg(who(device), error));
        return;
    }
    // Only a report that was written is recorded as handed out, together with the file's absolute
    // path.
    report_handed_out(device, number, options_.variant, pdf, QFileInfo(pdf_path).absoluteFilePath());
    QString line = QStringLiteral("%1: %2").arg(who(device), pdf_path);
    // A CSV failure never drops the report's line; the failure note is appended to it instead.
    if (options_.csv) {
        const QString csv_path = options_.out.filePath(name + QStringLiteral(".csv"));
        if (write_trip_csv(csv_path, *device.trips.back(), device.utc_offset.count(), &error))
            line += QStringLiteral(" ") + csv_path;
        else
            line += QStringLiteral(" (CSV not written: %1)").arg(error);
    }
    say_later(line);
}

void TStation::say_later(QString line) {
    // Lines and done_ are touched only on the station's thread, so worker threads never call say_
    // directly.
    queue_call(this, [this, line = std::move(line)] {
        ++done_;
        say_(line);
    });
}

} // namespace qm
