// The simulated instrument's timing: the flash times of its loader, its
// restart, and a serial line that carries characters no faster than its
// baud rate. Under a virtual clock, the modelled time shows as clock time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OrvasimArgs.h"
#include "SimInstrument.h"
#include "SimLinePacer.h"
#include "SimLoader.h"
#include "SimSerialPort.h"
#include "instrument/InstrumentKind.h"
#include "loader/BSLFrame.h"
#include "loader/OrvaBSLHost.h"
#include "serial/Timing.h"

namespace {

std::string Frame(char letter, const std::string& payload)
{
    char frame[kBSLMaxFrame];
    const int n = BSLBuildFrame(letter, payload.data(), payload.size(), frame, sizeof frame);
    return n < 0 ? std::string() : std::string(frame, static_cast<std::size_t>(n));
}

SimConfig Msp430Config()
{
    SimConfig config;
    config.loader.eraseSegmentUs = kMsp430EraseSegmentUs;
    config.loader.writeWordUs = kMsp430WriteWordUs;
    return config;
}

class SimFlashTimingTest : public ::testing::Test {
protected:
    // Connects to the loader as the host does.
    void Connect()
    {
        sim_.HostOpened();
        sim_.HostBaudChanged(9600);
        sim_.Feed("boot KRAB\r");
        ASSERT_EQ(sim_.TakeAll(), "\rOK\r\n>");
        sim_.HostBaudChanged(57600);
        sim_.Feed("\r");
        ASSERT_EQ(sim_.TakeAll(), "$");
        sim_.Feed("P");
        ASSERT_EQ(sim_.TakeAll(), "#");
    }
    // Sends a frame and returns the milliseconds until its whole answer is there.
    unsigned AnswerTime(const std::string& frame, const std::string& answer = "+\r")
    {
        const std::uint32_t start = clock_.NowMs();
        sim_.Feed(frame);
        std::string got;
        while (got.size() < answer.size() && clock_.NowMs() - start < 5000) {
            got += sim_.TakeAll();
            if (got.size() < answer.size()) clock_.Advance(1);
        }
        EXPECT_EQ(got, answer) << frame;
        return clock_.NowMs() - start;
    }
    SimLoaderModel& Loader() { return sim_.Model<SimLoaderModel>(); }

    VirtualClock clock_{1000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_{Msp430Config()};
};

}  // namespace

TEST_F(SimFlashTimingTest, EachSegmentErasedAndWordWrittenDelaysTheAnswer)
{
    Connect();
    EXPECT_EQ(AnswerTime(Frame('X', "02100")), 15u);
    EXPECT_EQ(AnswerTime(Frame('X', "01000")), 15u);  // an INFO segment takes as long
    EXPECT_EQ(AnswerTime(Frame('@', "02100")), 0u);
    EXPECT_EQ(AnswerTime(Frame('g', ""), "+12+\r"), 0u);

    // 128 words: 11.52 ms a frame. What is left of a millisecond is carried,
    // so that 25 frames take 288 ms, as the flash would.
    const std::string words(512, '5');
    unsigned total = 0;
    std::vector<unsigned> each;
    for (int i = 0; i < 25; ++i) {
        each.push_back(AnswerTime(Frame('W', words)));
        total += each.back();
    }
    EXPECT_EQ(each[0], 11u);
    EXPECT_EQ(each[1], 12u);
    EXPECT_EQ(total, 288u);
    EXPECT_EQ(Loader().flashBusyUs, 2u * 15000u + 25u * 128u * 90u);

    // A refused frame does no flash work.
    EXPECT_EQ(AnswerTime(Frame('X', "0FA00"), "-\r"), 0u);
    EXPECT_EQ(AnswerTime("X2100.0000\r", "-\r"), 0u);
    EXPECT_EQ(Loader().refusals, 2u);
}

TEST_F(SimFlashTimingTest, TheVectorsWriteTheirSegmentThenTheInstrumentBootsForItsBootTime)
{
    sim_.Config().loader.restartMs = 1200;
    Connect();
    ASSERT_EQ(AnswerTime(Frame('X', "02100")), 15u);
    // The first write into the vector segment after an erase command erases
    // it first: 15 ms, and 16 words.
    const std::uint32_t before = clock_.NowMs();
    EXPECT_EQ(AnswerTime(Frame('V', std::string(64, '0')), "+\r"), 16u);  // 15 + 1.44 ms
    EXPECT_EQ(Loader().restarts, 1u);
    // Booting from the answer on: nothing answers for 1200 ms.
    while (clock_.NowMs() - before < 16 + 1199) {
        clock_.Advance(1);
        sim_.Service();
        ASSERT_EQ(sim_.Program(), SimProgram::Loader) << clock_.NowMs() - before;
    }
    clock_.Advance(1);
    sim_.Service();
    EXPECT_EQ(sim_.Program(), SimProgram::Firmware);
    EXPECT_EQ(Loader().boots, 1u);
    EXPECT_EQ(Loader().prompts, 1u);
    EXPECT_EQ(Loader().connects, 1u);
}

// The host's whole erase of the reader's flash against the modelled
// instrument takes, on the clock, exactly the flash time more than against
// one that answers at once.
TEST(SimFlashTimingHost, AWholeEraseTakesTheModelledTimeOnTheClock)
{
    auto eraseTime = [](bool timed, std::uint64_t* busyUs) {
        VirtualClock clock(1000);
        ScopedClock useClock(&clock);
        SimInstrument sim(timed ? Msp430Config() : SimConfig{});
        SimPortProvider provider;
        provider.Attach("ttyUSB0", &sim);
        ScopedSerialPortProvider useProvider(&provider);
        OrvaBSLHost host(nullptr);
        InstrumentInfo info{};
        FillInstrumentInfo(14, 999, &info);
        EXPECT_GT(host.BSLConnect("ttyUSB0", static_cast<int>(info.loaderBaud), false, 3), 0);
        const std::uint32_t start = clock.NowMs();
        EXPECT_GE(host.BSLEraseINFO(info.infoStart, info.infoSegments, info.infoSegmentSize, true), 0);
        EXPECT_GE(host.BSLEraseFlash(info.flashStart, info.flashEnd, true), 0);
        const std::uint32_t elapsed = clock.NowMs() - start;
        host.BSLClose();
        *busyUs = sim.Model<SimLoaderModel>().flashBusyUs;
        return elapsed;
    };
    std::uint64_t busyUntimed = 0;
    std::uint64_t busyTimed = 0;
    const std::uint32_t untimed = eraseTime(false, &busyUntimed);
    const std::uint32_t timed = eraseTime(true, &busyTimed);
    EXPECT_EQ(busyUntimed, 0u);
    // 3 INFO segments, 0x2100 to 0xF900 and 0x10000 to 0x1FE00: 3 + 109 + 128.
    EXPECT_EQ(busyTimed, (3u + 109u + 128u) * 15000u);
    EXPECT_EQ(timed - untimed, (3u + 109u + 128u) * 15u);
}

TEST(SimLinePacer, CharactersArriveNoFasterThanTheLineCarriesThem)
{
    SimLinePacer line(true);
    // 9600 baud: a character takes 10/9600 s, 1.0417 ms.
    line.Put("abc", 9600, 100.0);
    EXPECT_EQ(line.TakeDue(100.0), "");
    EXPECT_EQ(line.TakeDue(101.0), "");
    ASSERT_TRUE(line.NextDueAt());
    EXPECT_NEAR(*line.NextDueAt(), 101.0417, 1e-3);
    EXPECT_EQ(line.TakeDue(101.05), "a");
    // Put behind what is on its way: waits its turn.
    line.Put("d", 9600, 101.5);
    EXPECT_EQ(line.TakeDue(103.0), "b");
    EXPECT_EQ(line.TakeDue(104.2), "cd");
    EXPECT_TRUE(line.Empty());
    EXPECT_FALSE(line.NextDueAt());
    EXPECT_EQ(line.Characters(), 4u);
    EXPECT_NEAR(line.WireMs(), 4 * 10000.0 / 9600, 1e-9);

    // A quiet line starts at once, at the new rate.
    line.Put("xyz", 57600, 200.0);
    EXPECT_EQ(line.TakeDue(200.0 + 3 * 10000.0 / 57600), "xyz");
    EXPECT_NEAR(line.WireMs(), 4 * 10000.0 / 9600 + 3 * 10000.0 / 57600, 1e-9);

    // Lost on the way: neither delivered nor counted.
    line.Put("lost", 57600, 300.0);
    line.Clear();
    EXPECT_EQ(line.TakeDue(400.0), "");
    EXPECT_EQ(line.Characters(), 7u);
}

// The other end looks when a carriage return arrives, or the last
// character; what came before is taken along.
TEST(SimLinePacer, WakesForTheNextCarriageReturnOrTheLastCharacter)
{
    SimLinePacer line(true);
    const double charMs = 10000.0 / 57600;
    line.Put("W0123.4567\rX", 57600, 0.0);
    line.Put("9", 57600, 0.5);
    ASSERT_TRUE(line.NextWakeAt());
    EXPECT_NEAR(*line.NextWakeAt(), 11 * charMs, 1e-9);
    EXPECT_EQ(line.TakeDue(*line.NextWakeAt()), "W0123.4567\r");
    EXPECT_NEAR(*line.NextWakeAt(), 13 * charMs, 1e-9);
    EXPECT_EQ(line.TakeDue(*line.NextWakeAt()), "X9");
    EXPECT_FALSE(line.NextWakeAt());
}

TEST(SimLinePacer, UnpacedEverythingIsThereAtOnceAndStillCounted)
{
    SimLinePacer line(false);
    line.Put(std::string(576, 'W'), 57600, 10.0);
    EXPECT_EQ(line.TakeDue(10.0).size(), 576u);
    EXPECT_EQ(line.Characters(), 576u);
    EXPECT_NEAR(line.WireMs(), 100.0, 1e-9);
}

TEST(OrvasimTimingOptions, FlashTimingBootTimeAndSummary)
{
    OrvasimOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--flash-timing", "msp430", "--boot-time", "1800", "--summary", "--baud-pacing"},
                             options, error))
        << error;
    EXPECT_EQ(options.config.loader.eraseSegmentUs, 15000u);
    EXPECT_EQ(options.config.loader.writeWordUs, 90u);
    EXPECT_EQ(options.config.loader.restartMs, 1800u);
    EXPECT_TRUE(options.summary);
    EXPECT_TRUE(options.baudPacing);

    OrvasimOptions none;
    ASSERT_TRUE(ParseOptions({"--flash-timing=msp430", "--flash-timing", "none"}, none, error)) << error;
    EXPECT_EQ(none.config.loader.eraseSegmentUs, 0u);
    EXPECT_EQ(none.config.loader.writeWordUs, 0u);
    EXPECT_EQ(none.config.loader.restartMs, 500u);

    const std::vector<std::vector<std::string>> bad = {
        {"--flash-timing", "msp"}, {"--flash-timing"}, {"--boot-time", "-5"},
        {"--boot-time", "1s"},     {"--boot-time", ""}, {"--summary=yes"},
    };
    for (const auto& args : bad) {
        OrvasimOptions refused;
        EXPECT_FALSE(ParseOptions(args, refused, error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(error.empty());
    }
}
