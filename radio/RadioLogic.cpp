/*
 * Carries the radio engine's notifications from the timer's thread to the main thread and handles
 * them there. Each posted notification is queued on a receiver object that lives on the main
 * context's thread, and when it runs it calls one Handle method. The handlers keep the list of
 * loggers heard, the latest sender and the clone progress, archive new samples, new trips and
 * finished clones, and only then pass the event on to the observer, if one is set. UpdateBroadcast
 * gives the engine a new broadcast, which it takes at its next tick.
 */
#include "radio/RadioLogic.h"

#include "archive/Archivist.h"
#include "settings/SettingsFields.h"
#include "device/Clock.h"
#include "device/DeviceUSB.h"
#include "device/QueuedCall.h"

#include <QCoreApplication>
#include <QThread>

namespace qm {

void TWakeupPeriodExpiredNotify::Notify(TRadioLogic& engine) {
    engine.HandleWakeupPeriodExpired(pings);
}
void TFhssStartedNotify::Notify(TRadioLogic& engine) {
    engine.HandleFhssStarted();
}
void TFhssHopNotify::Notify(TRadioLogic& engine) {
    engine.HandleFhssHop();
}
void TFhssStoppedNotify::Notify(TRadioLogic& engine) {
    engine.HandleFhssStopped();
}
void TBroadcastUpdatedNotify::Notify(TRadioLogic& engine) {
    engine.HandleBroadcastUpdated();
}
void TPingReceivedNotify::Notify(TRadioLogic& engine) {
    engine.HandlePingReceived(ping);
}
void TRadioReportNotify::Notify(TRadioLogic& engine) {
    engine.HandleRadioReport();
}
void TReportReceivedNotify::Notify(TRadioLogic& engine) {
    engine.HandleReportReceived(report);
}
void TMasterCloneNotify::Notify(TRadioLogic& engine) {
    engine.HandleMasterClone();
}
void TCloneProgressNotify::Notify(TRadioLogic& engine) {
    engine.HandleCloneProgress(progress);
}
void TBroadcastNotify::Notify(TRadioLogic& engine) {
    engine.HandleBroadcast();
}

// kept_until_ is asked for once here. Restarting the engine object is the only way to ask again.
TRadioLogic::TRadioLogic(TDeviceUSB& master, TRadioOptions options)
    : TRadioLogicThread(master, options)
    , receiver_(std::make_unique<QObject>())
    , kept_until_(options.kept_until ? options.kept_until() : radio_kept_until()) {
    // Queued calls run on the receiver's thread, so the receiver moves to the context's thread.
    // With no context and no application instance, it stays on the thread that built the engine.
    QObject* context = options.main_context != nullptr ? options.main_context : QCoreApplication::instance();
    if (context != nullptr && context->thread() != receiver_->thread())
        receiver_->moveToThread(context->thread());
}

TRadioLogic::~TRadioLogic() {
    // The steps post to the receiver and call back into this object: none may run from here on.
    end_timer();
}

// Called on the timer's thread. The notification runs later on the receiver's thread, in posting
// order.
void TRadioLogic::Post(std::unique_ptr<TRadioNotify> notify) {
    queue_call(receiver_.get(),
               [this, notify = std::shared_ptr<TRadioNotify>(std::move(notify))] { notify->Notify(*this); });
}

void TRadioLogic::UpdateBroadcast() {
    std::vector<TRadioName> names;
    // Slots go to loggers in order of first appearance. Loggers past kReportSlots that asked for a
    // report get no slot until an earlier one's request is cleared.
    for (const auto& logger : loggers_)
        if (logger->report_requested() && names.size() < std::size_t(kReportSlots))
            names.push_back(logger->name());
    hand_over(build_broadcast(0, clone_offer_, names));
}

// Returns the first match. Names are unique, because HandlePingReceived adds a logger only when
// this search finds none.
TDeviceRadio* TRadioLogic::find_logger(const TRadioName& name) const {
    for (const auto& logger : loggers_)
        if (logger->name() == name)
            return logger.get();
    return nullptr;
}

// The broadcast is rebuilt even when the offer is unchanged. The engine signals a change only when
// the frame it sends differs.
void TRadioLogic::set_clone_offer(bool offer) {
    clone_offer_ = offer;
    UpdateBroadcast();
}

// These forwarding handlers keep no state of their own: with no observer set, the event is simply
// dropped.
void TRadioLogic::HandleWakeupPeriodExpired(uint8_t pings) {
    if (observer_)
        observer_->WakeupPeriodExpired(pings);
}

void TRadioLogic::HandleFhssStarted() {
    if (observer_)
        observer_->FhssStarted();
}

void TRadioLogic::HandleFhssHop() {
    if (observer_)
        observer_->FhssHop();
}

void TRadioLogic::HandleFhssStopped() {
    if (observer_)
        observer_->FhssStopped();
}

void TRadioLogic::HandleBroadcastUpdated() {
    if (observer_)
        observer_->BroadcastUpdated();
}

void TRadioLogic::HandlePingReceived(const TRadioFrame& frame) {
    const TPing ping = decode_ping(frame, master_.settings.period, unix_now());
    TDeviceRadio* logger = find_logger(ping.sender);
    if (logger == nullptr) {
        // Appending keeps loggers_ in order of first appearance, and unique_ptr keeps each
        // logger's address stable while the vector grows.
        loggers_.push_back(std::make_unique<TDeviceRadio>(*this, ping.sender));
        logger = loggers_.back().get();
    }
    // A report that arrives after this ping is credited to this logger in HandleReportReceived.
    current_ = logger;
    logger->info->monitor_state = ping.monitor_state;
    // Beacons are pings with a zero data word and carry no samples.
    if (!ping.beacon) {
        const std::size_t before = logger->points.size();
        logger->take_samples(ping, master_.utc_offset);
        // A ring heard again after a restart brings samples an earlier run kept: only later ones are new,
        // each timed anew by this ping within the same tolerance as a repeated sample.
        std::span<const point_t> fresh = std::span<const point_t>(logger->points).subspan(before);
        // Example: if the earlier run kept up to time 1000 and the tolerance is T, every fresh
        // sample at or before 1000 + T is skipped.
        const auto kept = kept_until_.find(logger->serial_text());
        if (kept != kept_until_.end()) {
            // The entry stays while a ping brings only already-kept samples, so later pings are
            // checked against it as well.
            while (!fresh.empty() &&
                   int64_t(fresh.front().time) <= kept->second + TDeviceRadio::kSameSampleSeconds)
                fresh = fresh.subspan(1);
            if (!fresh.empty())
                kept_until_.erase(kept); // from here on, the ring's own places say what is new
        }
        archive_radio_samples(*logger, fresh);
    }
    if (observer_)
        observer_->PingReceived(*logger, ping);
}

void TRadioLogic::HandleRadioReport() {
    if (observer_)
        observer_->RadioReport();
}

void TRadioLogic::HandleReportReceived(const std::array<uint8_t, kRadioReportSize>& bytes) {
    const std::optional<TRadioReport> report = decode_report(bytes);
    // An undecodable report, or one that comes before any ping, is dropped. The logger's request
    // flag then stays set.
    if (!report || current_ == nullptr)
        return;
    TDeviceRadio& logger = *current_;
    const bool new_trip = logger.take_report(*report);
    // The request is cleared even for a repeated trip, so its broadcast slot is freed.
    logger.set_report_requested(false);
    if (!new_trip)
        return; // the same trip again: asked for and answered, nothing to add
    archive_radio_report(logger, bytes);
    if (observer_)
        observer_->ReportReceived(logger);
}

// The engine also posts this each time a clone copy starts over, so the progress restarts from 0.
void TRadioLogic::HandleMasterClone() {
    clone_progress_ = 0.0f;
    if (observer_)
        observer_->MasterClone();
}

void TRadioLogic::HandleCloneProgress(float progress) {
    // A clone done is a change made to a logger over the air: the master, the copy and the settings given.
    if (progress == 1.0f && clone_progress_ != 1.0f) {
        // This branch runs only when progress moves to exactly 1. A repeated 1 does not archive
        // the clone twice. After MasterClone or reset_clone_progress, the next clone is archived
        // again.
        QStringList given;
        for (const auto& [field, value] : settings_fields(master_.settings))
            given << field + QStringLiteral(": ") + value;
        // The target is the latest ping's sender, or empty if no ping has been heard.
        archive_change(master_.serial_text(), QStringLiteral("clone"),
                       {{QStringLiteral("target"), QString(), current_ ? current_->name_text() : QString()},
                        {QStringLiteral("settings given"), QString(), given.join(QStringLiteral("; "))}},
                       QString(), true);
    }
    // Stored after the check, so the next call compares against this value.
    clone_progress_ = progress;
    if (observer_)
        observer_->CloneProgress(progress);
}

void TRadioLogic::HandleBroadcast() {
    if (observer_)
        observer_->Broadcast();
}

} // namespace qm
