// Writes the fuzz targets' seed corpora: real records of the simulated loggers of every scenario, so that
// each fuzzing run starts from the formats rather than rediscovering them. Run by `make fuzz-seeds`; the
// seeds are kept in the repository (fuzz/corpus/TARGET/).
#include "device/Clock.h"
#include "device/Communication.h"
#include "device/DeviceUSB.h"
#include "device/DumpFile.h"
#include "settings/Defaults.h"
#include "settings/SettingsFile.h"
#include "sim/Scenarios.h"
#include "sim/SimBus.h"
#include "sim/SimLogger.h"
#include "sim/SimRadio.h"
#include "trips/LogParser.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <mutex>

namespace qm {
namespace {

const QByteArray kPassword = "582947";

// Each seed is named by its content, so that running the tool again changes nothing that did not change.
class TSeeds {
public:
    explicit TSeeds(QString root)
        : root_(std::move(root)) {}

    void put(const char* target, const QByteArray& bytes, int max_length) {
        const QByteArray seed = bytes.left(max_length);
        QDir(root_).mkpath(QLatin1String(target));
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().left(16));
        QFile file(QDir(root_).filePath(QLatin1String(target) + QLatin1Char('/') + name));
        if (!file.open(QIODevice::WriteOnly) || file.write(seed) != seed.size()) {
            std::fprintf(stderr, "fuzz-seeds: cannot write %s\n", file.fileName().toLocal8Bit().constData());
            failed_ = true;
        }
    }
    bool failed() const { return failed_; }

private:
    QString root_;
    bool failed_ = false;
};

QByteArray bytes_of(const void* data, std::size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// A handle that keeps every input report a transaction reads, as the reply-stream target replays them.
class TRecordingHandle : public THidHandle {
public:
    TRecordingHandle(std::unique_ptr<THidHandle> inner, QByteArray& record, std::mutex& mutex)
        : inner_(std::move(inner))
        , record_(record)
        , mutex_(mutex) {}
    int write(const uint8_t* data, std::size_t length) override { return inner_->write(data, length); }
    int read_timeout(uint8_t* data, std::size_t length, int milliseconds) override {
        const int n = inner_->read_timeout(data, length, milliseconds);
        if (n > 0 && milliseconds != 0) {
            std::lock_guard lock(mutex_);
            record_.append(reinterpret_cast<const char*>(data), n);
        }
        return n;
    }
    bool serial_number(std::u16string& serial, std::size_t max_chars) override {
        return inner_->serial_number(serial, max_chars);
    }
    THidSystemHandle system_handle() const override { return inner_->system_handle(); }

private:
    std::unique_ptr<THidHandle> inner_;
    QByteArray& record_;
    std::mutex& mutex_;
};

class TRecordingBackend : public THidBackend {
public:
    explicit TRecordingBackend(std::shared_ptr<TSimBus> bus)
        : bus_(std::move(bus)) {}
    std::vector<THidDeviceInfo> enumerate(uint16_t vendor, uint16_t product) override {
        return bus_->enumerate(vendor, product);
    }
    std::unique_ptr<THidHandle> open(const std::string& path, THidOpenFailure* failure) override {
        auto inner = bus_->open(path, failure);
        return inner ? std::make_unique<TRecordingHandle>(std::move(inner), record_, mutex_) : nullptr;
    }
    void set_listener(TListener listener) override { bus_->set_listener(std::move(listener)); }

    QByteArray take() {
        std::lock_guard lock(mutex_);
        return std::exchange(record_, QByteArray());
    }

private:
    std::shared_ptr<TSimBus> bus_;
    std::mutex mutex_;
    QByteArray record_;
};

// The input reports of a logger's answers to ReadInfo and ReadLog, in order.
QByteArray reply_stream(const TSimLoggerSetup& setup) {
    auto bus = std::make_shared<TSimBus>();
    const std::string path = bus->plug(std::make_shared<TSimLogger>(setup), sim_usb_serial(1));
    auto backend = std::make_shared<TRecordingBackend>(bus);
    bool connected = false;
    auto channel = TCommunication::Create(backend, path, [&](TCommunication&) { connected = true; });
    pump_until([&] { return connected; }, 5000);
    QByteArray stream;
    {
        TDeviceUSB device(channel->usb_serial(), kPassword);
        device.set_channel(channel);
        backend->take(); // the connect sequence's own exchanges are not the stream
        if (device.ReadInfo() && device.ReadLog())
            stream = backend->take();
        device.set_channel(nullptr);
    }
    channel->Stop();
    channel.reset();
    pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }, 5000);
    return stream;
}

struct TNamedSetup {
    const char* name;
    TSimLoggerSetup setup;
};

std::vector<TNamedSetup> loggers() {
    return {{"demo", demo_logger_setup(kPassword)},
            {"empty", empty_logger_setup(kPassword)},
            {"radio master", radio_master_setup(kPassword, 0, 1)},
            {"rack", rack_logger_setup(kPassword, 1)}};
}

void usb_seeds(TSeeds& seeds) {
    for (const TNamedSetup& logger : loggers()) {
        const TSimLogger sim(logger.setup);
        const _dev_info_t info = sim.info();
        const std::vector<uint8_t> image = sim.log_image();
        const QByteArray log = bytes_of(image.data(), image.size());
        seeds.put("log_parser_fuzz", log, 4096);
        seeds.put("dev_info_fuzz", bytes_of(&info, sizeof info), 4096);
        TLoggerDump dump{
            info, sim_usb_serial(1),
            std::vector<uint8_t>(image.begin(),
                                 image.begin() + std::ptrdiff_t(std::min<std::size_t>(image.size(), 2048)))};
        QTemporaryDir dir;
        QString error;
        if (write_logger_dump(dir.filePath("dump"), dump, &error)) {
            QFile file(dir.filePath("dump"));
            if (file.open(QIODevice::ReadOnly))
                seeds.put("dev_info_fuzz", file.readAll(), 4096);
        }
        // The settings each trip was logged with.
        for (const auto& trip : decode_log_image(image).trips) {
            const TParametersBytes settings = to_bytes(trip->settings());
            seeds.put("settings_fuzz", bytes_of(settings.data(), settings.size()), 64);
        }
        seeds.put("reply_stream_fuzz", reply_stream(logger.setup), 4096);
    }
}

// Settings files as the settings window saves them, with every number of zones.
void settings_seeds(TSeeds& seeds) {
    QTemporaryDir dir;
    for (int zones = 3; zones <= 9; ++zones) {
        TParameters p = default_parameters();
        if (!set_zone_count(p, zones))
            continue;
        QString error;
        if (!write_settings_file(dir.filePath("settings.qsb"), p, &error))
            continue;
        QFile file(dir.filePath("settings.qsb"));
        if (file.open(QIODevice::ReadOnly))
            seeds.put("settings_fuzz", file.readAll(), 64);
    }
}

// Pings as the simulated network sends them (with a period byte after the frame), and its loggers' reports.
void radio_seeds(TSeeds& seeds) {
    // A second passes at each exchange, so the loggers' wake-ups come within a few hundred of them.
    int64_t now = unix_now();
    set_unix_clock([&now] { return now; });
    const TSimLoggerSetup master = radio_master_setup(kPassword, 0, 1);
    TSimRadioNetwork& network = *master.radio;
    network.start();
    std::vector<TRadioName> none;
    int pings = 0;
    for (int exchange = 0; exchange < 20000 && pings < 12; ++exchange, ++now) {
        network.send(build_broadcast(10, false, none));
        if (network.rx_length() == 0)
            continue;
        const TRadioFrame frame = network.received();
        seeds.put("radio_frames_fuzz", bytes_of(frame.data(), frame.size()) + char(master.settings.period),
                  160);
        ++pings;
    }
    for (const char* name : {"R101", "R102", "R103", "R104"}) {
        const auto report = network.report(name);
        seeds.put("radio_frames_fuzz", bytes_of(report.data(), report.size()), 160);
    }
    set_unix_clock({});
}

// The program settings target takes one value per line, in the order of its keys.
void app_config_seeds(TSeeds& seeds) {
    for (const char* lines :
         {"582947\n127.0.0.1:20332\n/var/lib/nmea.log\n\ntrue\n",
          "582947\n[::1]:20332\nsocket://localhost:2947\n"
          "postgresql://station@db.example:5432/records?sslmode=require\ntrue\n",
          "123456\ntelematics.example\nserial:/dev/ttyUSB0\nsqlite:///var/lib/qm/a.sqlite\nfalse\n"})
        seeds.put("app_config_fuzz", QByteArray(lines), 1024);
}

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds FOLDER\n");
        return 2;
    }
    qm::TSeeds seeds{QString::fromLocal8Bit(argv[1])};
    qm::usb_seeds(seeds);
    qm::settings_seeds(seeds);
    qm::radio_seeds(seeds);
    qm::app_config_seeds(seeds);
    return seeds.failed() ? 1 : 0;
}
