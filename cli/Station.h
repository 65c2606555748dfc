#pragma once

#include "device/Communication.h"
#include "device/DeviceUSB.h"
#include "device/HidBackend.h"
#include "device/NoticeGate.h"

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qm {

// A headless station: every logger handed in is read on a thread of its own, all at once, and its newest
// trip's report is built on a pool of workers sized to the cores and written atomically as soon as it is
// ready, with one line per logger. Nobody is at the dock to answer "Retry?": a failure is its line.
class TStation : public QObject {
    Q_OBJECT
public:
    struct TOptions {
        QDir out;
        int variant = 0;
        bool csv = false;
        std::optional<int64_t> utc_offset;
        QByteArray default_password;
    };
    // Runs on the thread the station lives on.
    using TSay = std::function<void(const QString& line)>;

    TStation(std::shared_ptr<THidBackend> backend, TOptions options, TSay say, QObject* parent = nullptr);
    // Stops every channel, then waits for the readers and the reports in hand.
    ~TStation() override;

    // Takes the loggers attached now and listens for more.
    void start();
    // Loggers whose line has been said.
    int done() const { return done_; }

private:
    struct TReader;

    void Offer(const THidDeviceInfo& device);
    void Connected(const std::shared_ptr<TCommunication>& channel);
    void Removed(THidSystemHandle handle);
    void read(const std::shared_ptr<TReader>& reader);
    void produce(const std::shared_ptr<TReader>& reader);
    void say_later(QString line);

    std::shared_ptr<THidBackend> backend_;
    const TOptions options_;
    const TSay say_;
    QThreadPool pool_;
    std::vector<std::shared_ptr<TReader>> readers_;
    std::vector<std::weak_ptr<TCommunication>> channels_;
    TNoticeGate gate_;
    int done_ = 0;
};

} // namespace qm
