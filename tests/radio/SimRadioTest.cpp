// The simulated radio network on its own, driven exchange by exchange as the master's firmware drives it:
// what makes it as hard as a field.
#include "sim/SimRadio.h"

#include "device/Clock.h"
#include "device/Crc16.h"
#include "settings/Defaults.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace qm {
namespace {

constexpr int64_t kT0 = 1'780'000'000;

TSimRadioLoggerSetup running(const char* name) {
    TSimRadioLoggerSetup logger;
    logger.name = name;
    logger.settings = default_parameters(); // a minute's period
    logger.start_time = uint32_t(kT0 - 3600);
    return logger;
}

TRadioFrame broadcast(uint8_t countdown = 0) {
    TRadioFrame frame{};
    frame[0] = countdown;
    return frame;
}

// Who the master heard in one exchange, if anyone: the sender's name, "damaged" for a frame cut short.
std::string heard(const TSimRadioNetwork& network) {
    if (network.rx_length() == 0)
        return {};
    if (network.rx_length() != kRadioBlockSize)
        return "damaged";
    _ping_msg_t ping;
    const TRadioFrame frame = network.received();
    std::memcpy(&ping, frame.data(), sizeof ping);
    return std::string(ping.sender_id, 4);
}

class SimRadio : public ::testing::Test {
protected:
    int64_t now = kT0;
    void SetUp() override {
        set_unix_clock([this] { return now; });
    }
    void TearDown() override { set_unix_clock({}); }

    // On the clock, one exchange a second for `seconds`: the pings heard, by sender, with their times.
    std::map<std::string, std::vector<int64_t>> listen(TSimRadioNetwork& network, int64_t seconds) {
        std::map<std::string, std::vector<int64_t>> pings;
        for (int64_t i = 0; i < seconds; ++i, ++now) {
            network.send(broadcast());
            const std::string sender = heard(network);
            if (!sender.empty())
                pings[sender].push_back(now);
        }
        return pings;
    }
};

// The same seed gives the same run, frame for frame; another seed another run. Clock errors drawn from
// the seed stay within 50 ppm.
TEST_F(SimRadio, ASeedRepeatsARunExactly) {
    const auto run = [this](uint64_t seed) {
        now = kT0;
        TSimRadioNetwork network(0, seed);
        for (const char* name : {"R101", "R102", "R103"}) {
            TSimRadioLoggerSetup logger = running(name);
            logger.faults.loss = 0.3;
            logger.faults.damage = 0.2;
            network.add(logger);
        }
        network.start();
        std::vector<std::pair<int64_t, TRadioFrame>> frames;
        for (int i = 0; i < 3 * 3600; ++i, ++now) {
            network.send(broadcast());
            if (network.rx_length() != 0)
                frames.emplace_back(now * 100 + network.rx_length(), network.received());
        }
        for (const char* name : {"R101", "R102", "R103"})
            EXPECT_LE(std::abs(network.drift_ppm(name)), TSimRadioNetwork::kMaxDriftPpm) << name;
        return frames;
    };
    const auto first = run(17);
    EXPECT_GT(first.size(), 100u);
    EXPECT_EQ(run(17), first);
    EXPECT_NE(run(18), first);
}

// Each logger's clock runs fast or slow. Two loggers 3 s apart whose clocks run towards each other at 50
// ppm each close in by 6 ms a period and meet after some eight hours: while their wake-ups lie within one
// exchange (15 ms) of each other their pings collide and the master hears neither; then they part again.
// A third logger, steady, is heard at every wake-up and keeps its moment.
TEST_F(SimRadio, DriftingPhasesMeetAndTheirPingsCollide) {
    TSimRadioNetwork network(0, 1);
    TSimRadioLoggerSetup slow = running("R101");
    slow.phase = 10;
    slow.drift_ppm = -50;
    TSimRadioLoggerSetup fast = running("R102");
    fast.phase = 13;
    fast.drift_ppm = 50;
    TSimRadioLoggerSetup steady = running("R103");
    steady.phase = 40;
    steady.drift_ppm = 0;
    for (const auto& logger : {slow, fast, steady})
        network.add(logger);
    network.start();

    constexpr int64_t kHours = 10;
    auto pings = listen(network, kHours * 3600);
    ASSERT_EQ(pings["R103"].size(), std::size_t(kHours * 60));
    EXPECT_EQ((pings["R103"].back() - kT0) % 60, (pings["R103"].front() - kT0) % 60);
    const std::size_t missed = kHours * 60 - pings["R101"].size();
    EXPECT_GE(missed, 2u);
    EXPECT_LE(missed, 6u);
    EXPECT_EQ(pings["R102"].size(), pings["R101"].size());
    // The silence falls where they meet: a gap of more than a period in each one's pings, after 8 hours.
    for (const char* name : {"R101", "R102"}) {
        const std::vector<int64_t>& times = pings[name];
        int64_t gap_at = 0;
        for (std::size_t i = 1; i < times.size(); ++i)
            if (times[i] - times[i - 1] > 90)
                gap_at = times[i - 1];
        EXPECT_GT(gap_at - kT0, 8 * 3600) << name;
        EXPECT_LT(gap_at - kT0, 9 * 3600) << name;
    }
}

// A logger that missed every countdown before a hop loses the master: it is not heard for three of its
// wake-ups and is back at the fourth; one that heard a countdown follows the hop and is never missed.
TEST_F(SimRadio, ALoggerThatMissedTheCountdownIsLostForThreePeriods) {
    TSimRadioNetwork network(3);
    network.add(running("R101"));
    network.add(running("R102"));
    network.start();
    const auto period = [&](uint8_t countdown) {
        std::vector<std::string> senders;
        for (int i = 0; i < 3; ++i) {
            network.send(broadcast(countdown));
            if (const std::string s = heard(network); !s.empty())
                senders.push_back(s);
        }
        return senders;
    };
    using S = std::vector<std::string>;
    ASSERT_EQ(period(0), (S{"R101", "R102"}));
    TSimRadioFaults deaf;
    deaf.silent = true;
    network.set_faults("R102", deaf);
    EXPECT_EQ(period(4), S{"R101"}); // only R101 hears that a hop comes
    network.set_faults("R102", {});
    network.control({1, 0, RADIO_HOP});
    EXPECT_TRUE(network.follows_master("R101"));
    EXPECT_FALSE(network.follows_master("R102"));
    for (int missed = 1; missed <= TSimRadioNetwork::kSearchWakeups; ++missed)
        EXPECT_EQ(period(3), S{"R101"}) << "wake-up " << missed;
    EXPECT_EQ(period(3), (S{"R101", "R102"}));
    EXPECT_TRUE(network.follows_master("R102"));
}

// A logger in a transfer that hears nothing for more than six exchanges in a row has left it: it answers
// no more. Six it bears.
TEST_F(SimRadio, ALoggerLeavesATransferItHearsNothingOf) {
    for (const uint64_t silence :
         {TSimRadioNetwork::kTransferTimeout, TSimRadioNetwork::kTransferTimeout + 1}) {
        SCOPED_TRACE(silence);
        TSimRadioNetwork network(2);
        network.add(running("R101"));
        network.start();
        TRadioFrame asking = broadcast();
        std::memcpy(asking.data() + 2, "R101", 4); // report slot 1
        while (heard(network) != "R101")
            network.send(asking);
        network.control({1, 1, RADIO_TRANSFER});
        network.send(build_block_request(0));
        TSimRadioFaults deaf;
        deaf.silent = true;
        network.set_faults("R101", deaf);
        for (uint64_t i = 0; i < silence; ++i)
            network.send(build_block_request(0));
        network.set_faults("R101", {});
        network.send(build_block_request(0));
        network.send(build_block_request(32));
        EXPECT_EQ(network.rx_length() != 0, silence == TSimRadioNetwork::kTransferTimeout);
    }
}

// Damaged frames: some come short, some whole with bits flipped; nothing else tells them apart.
TEST_F(SimRadio, FramesArriveDamagedShortOrWithFlippedBits) {
    TSimRadioNetwork network(1, 5);
    TSimRadioLoggerSetup logger = running("R101");
    logger.faults.damage = 1.0;
    network.add(logger);
    network.start();
    int short_frames = 0;
    int flipped = 0;
    for (int i = 0; i < 200; ++i) {
        network.send(broadcast());
        if (network.rx_length() == 0)
            continue;
        if (network.rx_length() < kRadioBlockSize) {
            ++short_frames;
            continue;
        }
        const TRadioFrame frame = network.received();
        TSimRadioNetwork clean(1);
        clean.add(running("R101"));
        clean.start();
        clean.send(broadcast());
        flipped += clean.received() != frame ? 1 : 0;
    }
    EXPECT_GT(short_frames, 20);
    EXPECT_GT(flipped, 20);
}

// The logger checks an image before it takes it: a repeated block, a short image or a wrong CRC is
// refused, and it goes on beaconing; the master's image, followed by the zero block, is taken.
TEST_F(SimRadio, ALoggerTakesOnlyAWholeImage) {
    const std::vector<uint8_t> image =
        build_clone_image("582947", uint32_t(kT0), default_parameters(), "Fish");
    ASSERT_EQ(image.size(), 128u);
    std::vector<uint8_t> bad_crc = image;
    bad_crc[20] ^= 1;
    const auto block = [&](std::size_t offset, const std::vector<uint8_t>& from) {
        TRadioFrame frame{};
        if (offset < from.size())
            std::copy_n(from.begin() + std::ptrdiff_t(offset), kRadioBlockSize, frame.begin());
        return frame;
    };
    const auto good = [&](std::size_t offset) {
        return block(offset, image);
    };
    const struct {
        const char* what;
        std::vector<TRadioFrame> frames; // as sent, the zero block after the image last
        bool taken;
    } cases[] = {
        {"whole", {good(0), good(32), good(64), good(96), good(128)}, true},
        {"a block twice", {good(0), good(32), good(32), good(64), good(96), good(128)}, false},
        {"a block missing", {good(0), good(64), good(96), good(128)}, false},
        {"no end", {good(0), good(32), good(64), good(96)}, false},
        {"a wrong CRC",
         {block(0, bad_crc), block(32, bad_crc), block(64, bad_crc), block(96, bad_crc), block(128, bad_crc)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSimRadioNetwork network(1);
        TSimRadioLoggerSetup idle;
        idle.name = "R104";
        idle.idle = true;
        network.add(idle);
        network.start();
        TRadioFrame offer = broadcast();
        offer[1] = 1;
        network.send(offer);
        ASSERT_EQ(heard(network), "R104");
        network.control({1, kCloneSlot, RADIO_TRANSFER});
        for (const TRadioFrame& frame : c.frames)
            network.send(frame);
        network.control({1, 0, RADIO_TRANSFER});
        EXPECT_EQ(network.clones_taken("R104").size(), c.taken ? 1u : 0u);
        EXPECT_EQ(network.clones_refused("R104"), c.taken ? 0 : 1);
        EXPECT_EQ(network.logger("R104")->idle, !c.taken);
        network.send(offer);
        ASSERT_EQ(heard(network), "R104");
        _ping_msg_t ping;
        const TRadioFrame frame = network.received();
        std::memcpy(&ping, frame.data(), sizeof ping);
        EXPECT_EQ(ping.data_word == 0, !c.taken) << "a logger that refused the copy beacons on";
    }
}

} // namespace
} // namespace qm
