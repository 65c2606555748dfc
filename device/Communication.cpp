#include "device/Communication.h"

#include "device/QueuedCall.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace qm {
namespace {

constexpr uint8_t kAttachCode = 0x07;
constexpr std::size_t kSerialLength = 16;
// Read the serial into a generous buffer: a longer string must be seen as too long, not cut to 16.
constexpr std::size_t kSerialReadLimit = 126;
constexpr int kReadTimeoutMs = 500;
// A log's worth of reports at most; a device that never stops talking cannot keep a transaction waiting.
constexpr int kMaxStaleReports = 4096;

// Worker threads of all channels, so that shutdown can wait for them instead of abandoning them.
struct TRunningThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

TRunningThreads& running_threads() {
    // Never destroyed: a detached thread may still be ending while the process runs its exit handlers.
    static auto* threads = new TRunningThreads;
    return *threads;
}

} // namespace

std::shared_ptr<TCommunication> TCommunication::Create(std::shared_ptr<THidBackend> backend, std::string path,
                                                       TNotify on_connected, TOptions options) {
    std::shared_ptr<TCommunication> channel(
        new TCommunication(std::move(backend), std::move(path), std::move(on_connected), std::move(options)));
    {
        std::lock_guard lock(running_threads().mutex);
        ++running_threads().count;
    }
    std::thread([self = channel]() mutable {
        self->run();
        self.reset(); // the last reference may go here: the channel then ends with its thread
        TRunningThreads& threads = running_threads();
        {
            std::lock_guard lock(threads.mutex);
            --threads.count;
        }
        threads.ended.notify_all();
    }).detach();
    return channel;
}

TCommunication::TCommunication(std::shared_ptr<THidBackend> backend, std::string path, TNotify on_connected,
                               TOptions options)
    : backend_(std::move(backend))
    , path_(std::move(path))
    , on_connected_(std::move(on_connected))
    , main_context_(options.main_context != nullptr ? options.main_context : QCoreApplication::instance())
    , has_main_context_(!main_context_.isNull())
    , trace_(std::move(options.trace))
    , on_open_failed_(std::move(options.on_in_use)) {}

TCommunication::~TCommunication() = default;

bool TCommunication::wait_all_ended(std::chrono::milliseconds timeout) {
    TRunningThreads& threads = running_threads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, timeout, [&] { return threads.count == 0; });
}

std::u16string TCommunication::usb_serial() const {
    std::lock_guard lock(serial_mutex_);
    return usb_serial_;
}

void TCommunication::Stop() {
    stop_ = true;
    start_event_.set();
}

bool TCommunication::Transfer(uint8_t* buffer, int32_t tx_length, int32_t rx_length, TNotify on_progress,
                              TNotify on_busy, TWait wait) {
    bool complete = false;
    {
        std::lock_guard lock(setup_mutex_);
        if (!ended_ && done_event_.is_set()) {
            done_event_.reset();
            tx_pos_ = 0;
            rx_pos_ = 0;
            buffer_ = buffer;
            tx_length_ = std::max(tx_length, 0);
            rx_length_ = std::max(rx_length, 0);
            on_progress_ = std::move(on_progress);
            on_busy_ = std::move(on_busy);
            complete_ = &complete;
            start_event_.set();
        }
    }
    const QObject* context = main_context_.data();
    if (wait == TWait::PumpEvents && context != nullptr && QThread::currentThread() == context->thread())
        wait_pumping_events();
    else
        done_event_.wait();
    // The worker wrote `complete` before it signalled done_event_; another caller may already have set
    // up the next transaction, so the positions themselves are no longer ours to read.
    return complete;
}

void TCommunication::wait_pumping_events() {
    // The worker posts a wake-up whenever it signals done_event_, so waiting for events cannot miss it.
    while (!done_event_.is_set())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TCommunication::run() {
    if (open_device()) {
        // Idle before telling anyone it is there: the connected handler sends its first command at once.
        done_event_.set();
        if (on_connected_)
            queue_to_main([self = shared_from_this()] { self->on_connected_(*self); });
        while (!stop_) {
            start_event_.wait();
            start_event_.reset();
            run_transaction();
            done_event_.set();
            queue_to_main([] {}); // wakes a caller that waits with the message loop running
        }
    }
    handle_.reset();
    // A caller may still be waiting for the transaction that the stop cut short: release it.
    {
        std::lock_guard lock(setup_mutex_);
        ended_ = true;
    }
    done_event_.set();
    if (!in_use_ || !on_open_failed_)
        queue_to_main([] {});
    else
        queue_to_main([self = shared_from_this()] { self->on_open_failed_(*self); });
    finished_ = true;
}

bool TCommunication::open_device() {
    THidOpenFailure failure = THidOpenFailure::Unavailable;
    handle_ = backend_->open(path_, &failure);
    if (!handle_) {
        in_use_ = failure == THidOpenFailure::InUse;
        return false;
    }
    device_handle_ = handle_->system_handle();
    const uint8_t attach = kAttachCode;
    if (!write_report(&attach, 1))
        return false;
    std::u16string serial;
    if (!handle_->serial_number(serial, kSerialReadLimit) || serial.size() != kSerialLength)
        return false;
    {
        std::lock_guard lock(serial_mutex_);
        usb_serial_ = serial;
    }
    return true;
}

void TCommunication::drain_input() {
    // Whatever waits now belongs to nobody: the rest of a reply that came too late for its transaction,
    // or a report that came unasked. Taken as the next reply, it would be read as the wrong record.
    THidReport stale;
    for (int i = 0; i < kMaxStaleReports; ++i) {
        if (handle_->read_timeout(stale.data(), stale.size(), 0) <= 0)
            return;
        if (trace_)
            trace_(false, stale);
    }
}

void TCommunication::run_transaction() {
    run_on_main(on_busy_);
    drain_input();
    TProgressTwelfths progress;
    send(progress);
    if (!stop_ && rx_length_ != 0)
        receive(progress);
    if (on_progress_)
        ++transaction_;
    run_on_main(on_busy_);
    if (complete_ != nullptr) {
        *complete_ = tx_pos_ + rx_pos_ == tx_length_ + rx_length_;
        complete_ = nullptr;
    }
    // The notifications belong to the transaction that passed them. Kept, a later Stop() would run a stale
    // on_busy on a main thread that may be busy tearing down, and the worker would hang waiting for it.
    on_progress_ = nullptr;
    on_busy_ = nullptr;
}

void TCommunication::send(TProgressTwelfths& progress) {
    // A transaction without request bytes still sends one empty report.
    while (!stop_) {
        const auto n = static_cast<std::size_t>(std::min<int32_t>(tx_length_ - tx_pos_, kReportPayload));
        if (!write_report(buffer_ + tx_pos_, n))
            return;
        tx_pos_ += static_cast<int32_t>(n);
        report_progress(progress);
        if (tx_pos_ == tx_length_)
            return;
    }
}

void TCommunication::receive(TProgressTwelfths& progress) {
    THidReport report;
    while (true) {
        report.fill(0);
        if (handle_->read_timeout(report.data(), report.size(), kReadTimeoutMs) != int(kReportSize))
            return;
        if (trace_)
            trace_(false, report);
        // A count byte beyond the report's 62 payload bytes is outside the format: never copy past them.
        const int32_t count = std::min<int32_t>(report[1], kReportPayload);
        const int32_t m = std::min(rx_length_ - rx_pos_, count);
        std::memcpy(buffer_ + rx_pos_, report.data() + 2, static_cast<std::size_t>(m));
        rx_pos_ += m;
        report_progress(progress);
        if (rx_pos_ == rx_length_ || stop_)
            return;
    }
}

bool TCommunication::write_report(const uint8_t* payload, std::size_t count) {
    THidReport report{};
    report[0] = kReportId;
    report[1] = static_cast<uint8_t>(count);
    if (count > 0)
        std::memcpy(report.data() + 2, payload, count);
    if (trace_)
        trace_(true, report);
    return handle_->write(report.data(), report.size()) == int(kReportSize);
}

void TCommunication::report_progress(TProgressTwelfths& progress) {
    if (!progress.advance(tx_pos_ + rx_pos_, tx_length_ + rx_length_) || !on_progress_)
        return;
    const uint64_t transaction = transaction_.load();
    queue_to_main([self = shared_from_this(), transaction, notify = on_progress_] {
        if (self->transaction_.load() == transaction)
            notify(*self);
    });
}

void TCommunication::queue_to_main(std::function<void()> call) {
    QObject* context = main_context_.data();
    if (context == nullptr) {
        if (!has_main_context_)
            call();
        return;
    }
    queue_call(context, std::move(call));
}

void TCommunication::run_on_main(const TNotify& notify) {
    if (!notify)
        return;
    QObject* context = main_context_.data();
    if (context == nullptr) {
        if (!has_main_context_)
            notify(*this);
        return;
    }
    run_blocking(context, [this, &notify] { notify(*this); });
}

bool pump_until(const std::function<bool()>& condition, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    // Sleeps until an event comes; the timer bounds the sleep, for conditions that other threads change
    // without posting anything.
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace qm
