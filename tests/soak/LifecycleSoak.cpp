// Plugs and unplugs simulated loggers with random faults through the lister, thousands of times, and
// checks that nothing hangs, every read that started ended as read or as failed, and no device object or
// channel thread is left. Meant for a sanitizer build: `make soak` (not part of `make test`).
#include "SimLink.h"
#include "device/DeviceLister.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace qm {
namespace {

struct TAccount {
    std::set<const TDeviceUSB*> reading; // created, not yet connected, failed or let go
    int created = 0, connected = 0, failed = 0, removed = 0, destroyed_while_reading = 0;
};

TSimLinkFaults random_faults(std::mt19937& random) {
    TSimLinkFaults faults;
    switch (random() % 8) {
    case 0:
        faults.silence_after_bytes = random() % 3000;
        break;
    case 1:
        faults.reply_shortfall = 1 + random() % 40;
        break;
    case 2:
        faults.overlong_count = true;
        break;
    case 3:
        faults.late_reply_after_bytes = random() % 2000;
        faults.late_pause = std::chrono::milliseconds(520 + random() % 200);
        break;
    case 4:
        faults.unplug_after_reports = 1 + random() % 120;
        break;
    case 5:
        faults.reply_chunks = {int(1 + random() % 62), int(1 + random() % 62)};
        break;
    default:
        break; // a sound logger
    }
    return faults;
}

int run(int cycles, unsigned seed) {
    std::mt19937 random(seed);
    auto bus = std::make_shared<TSimBus>();
    TAccount account;
    TDeviceLister::THooks hooks;
    hooks.retry = [&](TDeviceUSB&) {
        return random() % 4 == 0;
    };
    hooks.created = [&](TDeviceUSB& d) {
        ++account.created;
        account.reading.insert(&d);
    };
    hooks.destroying = [&](TDeviceUSB& d) {
        account.destroyed_while_reading += int(account.reading.erase(&d));
    };
    // A device replaced while its sequence runs (a replug) is let go first; the sequence still ends for it.
    hooks.connected = [&](TDeviceUSB& d) { account.connected += int(account.reading.erase(&d)); };
    hooks.failed = [&](TDeviceUSB& d) { account.failed += int(account.reading.erase(&d)); };
    hooks.removed = [&](TDeviceUSB&) {
        ++account.removed;
    };

    QElapsedTimer clock;
    clock.start();
    {
        TDeviceLister lister(bus, test::kPassword, hooks);
        lister.start();
        std::vector<std::string> plugged;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (plugged.size() < 4) {
                TSimLoggerSetup setup =
                    random() % 2 ? demo_logger_setup(test::kPassword) : test::plain_logger();
                plugged.push_back(bus->plug(std::make_shared<TSimLogger>(std::move(setup)),
                                            sim_usb_serial(int(random() % 6)), random_faults(random)));
            }
            pump_until([] { return false; }, int(random() % 25));
            if (random() % 3 == 0) {
                const std::size_t i = random() % plugged.size();
                bus->unplug(plugged[i]);
                plugged.erase(plugged.begin() + std::ptrdiff_t(i));
            }
            // Paths that unplugged themselves are gone from the bus.
            const std::vector<std::string> on_bus = bus->paths();
            std::erase_if(plugged, [&](const std::string& p) {
                return std::find(on_bus.begin(), on_bus.end(), p) == on_bus.end();
            });
            if ((cycle + 1) % 500 == 0)
                std::printf("%d cycles, %lld s: %d reads started, %d read, %d failed, %d removed\n",
                            cycle + 1, clock.elapsed() / 1000, account.created, account.connected,
                            account.failed, account.removed);
        }
        for (const std::string& path : plugged)
            bus->unplug(path);
        // Every read started ends, one way or the other, once its logger is gone.
        if (!pump_until([&] { return account.reading.empty(); }, 10000)) {
            std::printf("HANG: %zu reads never ended\n", account.reading.size());
            return 1;
        }
    }
    if (!TCommunication::wait_all_ended(std::chrono::milliseconds(10000))) {
        std::printf("LEAK: channel threads still running after the lister went\n");
        return 1;
    }
    std::printf("done: %d cycles in %lld s; %d reads started, %d read, %d failed, %d ended with the lister; "
                "%d removals\n",
                cycles, clock.elapsed() / 1000, account.created, account.connected, account.failed,
                account.destroyed_while_reading, account.removed);
    return account.created == account.connected + account.failed + account.destroyed_while_reading ? 0 : 1;
}

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 3000;
    const unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : 2026;
    return qm::run(cycles, seed);
}
