// The simulated instruments as an update meets them, kind by kind: the
// loader at its kind's rate, addresses as wide as its kind takes them, the
// INFO memory of its processor and its locked segment, the login that lasts
// across the line; and the replay of a recorded session.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "SimFlash.h"
#include "SimInstrument.h"
#include "SimKinds.h"
#include "SimLoader.h"
#include "SimReplay.h"
#include "loader/BSLFrame.h"
#include "serial/SerialTrace.h"
#include "serial/Timing.h"

namespace {

// BSLBuildFrame builds the frame for a letter and payload into a stack buffer. If it returns a
// negative count, the result is an empty string, and feeding that sends nothing.
std::string Frame(char letter, const std::string& payload)
{
    char frame[kBSLMaxFrame];
    const int n = BSLBuildFrame(letter, payload.data(), payload.size(), frame, sizeof frame);
    return n < 0 ? std::string() : std::string(frame, static_cast<std::size_t>(n));
}

// Make replaces sim_ with a new instrument of the given kind, so one test can loop over several
// kinds. Each new instrument has the host side opened at 9600.
class SimKindLoaderTest : public ::testing::Test {
protected:
    void Make(int kind)
    {
        SimConfig config;
        config.kind = kind;
        sim_ = std::make_unique<SimInstrument>(config);
        sim_->HostOpened();
        sim_->HostBaudChanged(9600);
    }
    // Whatever the instrument answered at once is returned; the clock is not advanced.
    std::string Ask(const std::string& bytes)
    {
        sim_->Feed(bytes);
        return sim_->TakeAll();
    }
    // Starts the loader and connects at baud.
    void Connect(int baud)
    {
        ASSERT_EQ(Ask("boot KRAB\r"), "\rOK\r\n>");
        sim_->HostBaudChanged(baud);
        ASSERT_EQ(Ask("\r"), "$");
        ASSERT_EQ(Ask("P"), "#");
    }

    VirtualClock clock_{5000};
    ScopedClock useClock_{&clock_};
    std::unique_ptr<SimInstrument> sim_;
};

}  // namespace

TEST_F(SimKindLoaderTest, ALineAtAnotherRateThanTheKindsLoaderBaudIsTraced)
{
    struct Case {
        int kind;
        int loaderBaud;
        int otherBaud;
    };
    // Kinds 3 and 24 load at 9600, and kinds 14 and 16 at 57600. Each kind is also tried at the
    // other rate.
    for (const Case& c : {Case{3, 9600, 57600}, Case{14, 57600, 9600}, Case{16, 57600, 9600}, Case{24, 9600, 57600}}) {
        SCOPED_TRACE(c.kind);
        Make(c.kind);
        std::string trace;
        // Make builds a new instrument for each kind, so the trace callback is set again for each
        // one.
        sim_->trace = [&trace](const std::string& line) { trace += line + "\n"; };
        EXPECT_EQ(SimKindMemoryOf(c.kind)->loaderBaud, c.loaderBaud);
        Connect(c.loaderBaud);
        EXPECT_EQ(Ask(Frame('g', "")), "+12+\r");
        EXPECT_EQ(trace.find("the loader took a line at"), std::string::npos);
        sim_->HostBaudChanged(c.otherBaud);
        // The frame is still answered at the wrong rate; only the trace notes it. For kind 14 the
        // note reads "...at 9600 baud, not at its kind's 57600".
        EXPECT_EQ(Ask(Frame('g', "")), "+12+\r");
        EXPECT_NE(trace.find("the loader took a line at " + std::to_string(c.otherBaud) + " baud, not at its kind's " +
                             std::to_string(c.loaderBaud)),
                  std::string::npos)
            << trace;
    }
}

TEST_F(SimKindLoaderTest, WhatTheKindsProcessorWouldRefuseIsTraced)
{
    struct Case {
        int kind;
        int baud;
        const char* fmt;
        std::uint32_t infoStart, infoSegment;
        unsigned erasable, segments;
        std::uint32_t flashStart, flashEnd;
    };
    // In each row, erasable is below segments when the last INFO segment is locked. Kind 14 has 4
    // segments of 64 bytes from 0x1000; the first 3 erase, and the one at 0x10C0 is refused. Kind
    // 22 erases all 4, so no locked check runs for it.
    const Case cases[] = {
        {7, 9600, "%04X", 0x1000, 128, 2, 2, 0x1100, 0xFA00},
        {14, 57600, "%05X", 0x1000, 64, 3, 4, 0x2100, 0x1FF00},
        {16, 57600, "%05X", 0x1800, 128, 3, 4, 0x5C00, 0x3C000},
        {22, 57600, "%05X", 0x1800, 128, 4, 4, 0x8000, 0x28000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Make(c.kind);
        std::string trace;
        sim_->trace = [&trace](const std::string& line) { trace += line + "\n"; };
        Connect(c.baud);
        auto address = [&](std::uint32_t a) {
            char text[8];
            // The buffer has 8 bytes, enough for five hex digits and the terminating zero.
            std::snprintf(text, sizeof text, c.fmt, static_cast<unsigned>(a));
            return std::string(text);
        };
        // The trace is cleared on every call, so each check sees only what was traced since the
        // last one.
        auto objected = [&]() {
            const bool found = trace.find(" would refuse ") != std::string::npos;
            trace.clear();
            return found;
        };
        SimFlash& flash = sim_->Model<SimFlash>();
        // The INFO memory is zeroed first, so an erase shows as 0xFF. The first and last byte of
        // each segment are checked; for kind 7, segment 0 gives 0x1000 and 0x107F.
        std::vector<std::uint8_t> zeros(c.infoSegment * c.segments, 0);
        flash.Write(c.infoStart, zeros.data(), zeros.size());
        for (unsigned s = 0; s < c.erasable; ++s)
            EXPECT_EQ(Ask(Frame('X', address(c.infoStart + s * c.infoSegment))), "+\r") << s;
        EXPECT_FALSE(objected()) << trace;
        // Each erase took one segment of the processor's size, no more.
        for (unsigned s = 0; s < c.erasable; ++s) {
            EXPECT_EQ(flash.At(c.infoStart + s * c.infoSegment), 0xFF);
            EXPECT_EQ(flash.At(c.infoStart + (s + 1) * c.infoSegment - 1), 0xFF);
        }
        // The locked segment is the factory's.
        if (c.erasable < c.segments) {
            Ask(Frame('X', address(c.infoStart + c.erasable * c.infoSegment)));
            EXPECT_TRUE(objected());
        }
        EXPECT_EQ(Ask(Frame('X', address(c.flashStart))), "+\r");
        EXPECT_EQ(Ask(Frame('X', address(c.flashEnd - 2))), "+\r");
        EXPECT_EQ(Ask(Frame('@', address(c.flashStart))), "+\r");
        EXPECT_EQ(Ask(Frame('W', "1234")), "+\r");
        EXPECT_FALSE(objected()) << trace;
        // For kind 7, the end 0xFA00 lies in 0xFA00 to 0x10000, so this check is skipped. The
        // other kinds' ends are above 0x10000, so they are checked.
        if (c.flashEnd < 0xFA00 || c.flashEnd > 0x10000) {
            Ask(Frame('X', address(c.flashEnd)));
            EXPECT_TRUE(objected());
        }
        // The address sits 0x100 below INFO, for example 0x0F00 for kind 7. Setting it is
        // accepted, but the write that follows is traced as refused.
        EXPECT_EQ(Ask(Frame('@', address(c.infoStart - 0x100))), "+\r");
        Ask(Frame('W', "1234"));  // no flash there
        EXPECT_TRUE(objected());
        // An address as wide as the kind's loader takes it, and no wider.
        Ask(Frame('@', "02200"));
        EXPECT_EQ(objected(), std::string(c.fmt) == "%04X");
    }
}

TEST_F(SimKindLoaderTest, ALoginLastsAcrossTheLineUntilLogoutOrARestart)
{
    // Kind 15 answers "get -sn" only after a login.
    Make(15);
    EXPECT_EQ(Ask("get -sn\r"), "\rERROR Login required\r\n>");
    EXPECT_EQ(Ask("login *8594\r"), "\rOK\r\n>");
    // The updater closes the port without logout and opens it to start the loader.
    sim_->HostClosed();
    sim_->HostOpened();
    EXPECT_EQ(Ask("get -sn\r"), "\rHY4-10233\r\n>");
    EXPECT_EQ(Ask("logout\r"), "\rOK\r\n>");
    EXPECT_EQ(Ask("get -sn\r"), "\rERROR Login required\r\n>");
    EXPECT_EQ(Ask("login *8594\r"), "\rOK\r\n>");
    Connect(57600);
    EXPECT_EQ(Ask(Frame('V', std::string(64, 'F'))), "+\r");
    // Advancing by exactly restartMs and calling Service finishes the restart that the V frame
    // started. The firmware then talks at 9600 and asks for a login again.
    clock_.Advance(sim_->Config().loader.restartMs);
    sim_->Service();
    sim_->HostBaudChanged(9600);
    ASSERT_EQ(sim_->Program(), SimProgram::Firmware);
    EXPECT_EQ(Ask("get -sn\r"), "\rERROR Login required\r\n>");
}

TEST(SimReplayMatch, WritesMatchExactlyExceptMaskedSecretsAndTheClock)
{
    using R = SimReplayMatch::Result;
    struct Case {
        const char* recorded;
        const char* sent;
        R result;
        std::size_t consumed;
    };
    // A masked run or a clock value matches text of any length. The consumed count is the sent
    // length: "set -passwd " is 12, "s3cret-pw" is 9 and "\r" is 1, so 22. Bytes after a full
    // match, as in the second case, are not consumed.
    const Case cases[] = {
        {"get -ver\r", "get -ver\r", R::Full, 9},
        {"get -ver\r", "get -ver\rget", R::Full, 9},
        {"get -ver\r", "get -v", R::NeedMore, 0},
        {"get -ver\r", "get -hver\r", R::Mismatch, 0},
        {"set -contr 7\r", "set -contr 8\r", R::Mismatch, 0},  // not the clock: digits are digits
        {"set -sec 805000000\r", "set -sec 812345678\r", R::Full, 19},
        {"set -sec 805000000\r", "set -sec 8123", R::NeedMore, 0},
        {"set -sec 805000000\r", "set -sec x\r", R::Mismatch, 0},
        {"set -t 14:02:31\r", "set -t 9:5:0\r", R::Full, 13},
        {"set -passwd ********\r", "set -passwd s3cret-pw\r", R::Full, 22},
        {"set -passwd ********\r", "set -passwd s3cr", R::NeedMore, 0},
        {"set -passwd ********\r", "set -pass", R::NeedMore, 0},
        {"set -passwd ********\r", "set -apn x\r", R::Mismatch, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded + std::string(" / ") + c.sent);
        const SimReplayMatch match = SimMatchRecordedWrite(c.recorded, c.sent);
        EXPECT_EQ(match.result, c.result);
        // consumed is checked only for a full match.
        if (c.result == R::Full) {
            EXPECT_EQ(match.consumed, c.consumed);
        }
    }
}

TEST(SimReplayMatching, ManyMaskedSecretsInOneLineMatchWithoutTryingEveryCombination)
{
    // Forty masked runs, each followed by a comma: tried one combination of
    // lengths after another, a line that does not match would take longer
    // than the world has.
    std::string recorded = "set -apn ";
    std::string sent = "set -apn ";
    for (int i = 0; i < 40; ++i) {
        recorded += "********,";
        sent += "ab,";
    }
    recorded += "\r";
    using R = SimReplayMatch::Result;
    const SimReplayMatch full = SimMatchRecordedWrite(recorded, sent + "\r");
    EXPECT_EQ(full.result, R::Full);
    // 9 bytes of "set -apn ", 40 times "ab,", and "\r" come to 130.
    EXPECT_EQ(full.consumed, sent.size() + 1);
    // Commas everywhere and no line end: every split is possible, none ends.
    std::string commas = "set -apn " + std::string(120, ',');
    // A masked run may take commas, as the NeedMore result shows, so the line can still end later.
    // The same holds when "x" follows the last comma.
    EXPECT_EQ(SimMatchRecordedWrite(recorded, commas).result, R::NeedMore);
    EXPECT_EQ(SimMatchRecordedWrite(recorded, commas + std::string(20, ',') + "x").result, R::Mismatch);
    EXPECT_EQ(SimMatchRecordedWrite(recorded, sent + "x").result, R::NeedMore);
}

TEST(SimReplayRecording, ReadsWhatTheRecorderWritesBackToTheBytes)
{
    // The length is given explicitly, so the string holds 15 bytes: a control byte, 0xFF, a
    // backslash and a quote after the 11 text characters.
    const std::string bytes = std::string("X1000.0149\r\x01\xFF\\\"", 15);
    const SerialTraceRecord write{SerialTraceEvent::Written, "/dev/ttyUSB0", bytes, {}, 57600};
    const SerialTraceRecord read{SerialTraceEvent::Read, "/dev/ttyUSB0", "+\r", {}, 57600};
    const SerialTraceRecord open{SerialTraceEvent::Opened, "/dev/ttyUSB0", {}, {}, 9600};
    const std::string path = ::testing::TempDir() + "/orvasim-recording-" + std::to_string(::getpid());
    {
        std::ofstream out(path);
        out << SerialRecordLine(open, 0) << "\n"
            << SerialRecordLine(write, 12.5) << "\n\n"
            << SerialRecordLine(read, 14.25) << "\n";
    }
    std::vector<SimReplayEvent> events;
    std::string error;
    ASSERT_TRUE(SimReadRecording(path, &events, error)) << error;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, SimReplayEvent::Kind::Open);
    EXPECT_EQ(events[0].baud, 9600);
    EXPECT_EQ(events[1].kind, SimReplayEvent::Kind::Write);
    EXPECT_EQ(events[1].bytes, bytes);
    EXPECT_EQ(events[1].baud, 57600);
    EXPECT_DOUBLE_EQ(events[1].ms, 12.5);
    EXPECT_EQ(events[2].kind, SimReplayEvent::Kind::Read);
    EXPECT_EQ(events[2].bytes, "+\r");
    EXPECT_EQ(events[2].line, 4u);

    // An unknown event is refused, and the error names its line.
    std::ofstream(path) << "{\"t\":1,\"event\":\"shout\"}\n";
    EXPECT_FALSE(SimReadRecording(path, &events, error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    std::filesystem::remove(path);
}

TEST(SimReplayRecording, PlaysTheInstrumentsSideWithItsTimingAndTellsAMismatch)
{
    VirtualClock clock{5000};
    ScopedClock useClock{&clock};
    const std::string path = ::testing::TempDir() + "/orvasim-replay-" + std::to_string(::getpid());
    // The write is at 10 ms and the reads at 40 and 45 ms. The answer therefore comes 30 ms after
    // the write, and its second part 5 ms after the first.
    std::ofstream(path) << "{\"t\":0,\"event\":\"open\",\"port\":\"p\",\"baud\":9600}\n"
                           "{\"t\":10,\"event\":\"write\",\"port\":\"p\",\"baud\":9600,\"bytes\":\"get -ver\\\\r\"}\n"
                           "{\"t\":40,\"event\":\"read\",\"port\":\"p\",\"baud\":9600,\"bytes\":\"\\\\rTX 1.73\"}\n"
                           "{\"t\":45,\"event\":\"read\",\"port\":\"p\",\"baud\":9600,\"bytes\":\"\\\\r\\\\n>\"}\n"
                           "{\"t\":50,\"event\":\"write\",\"port\":\"p\",\"baud\":9600,\"bytes\":\"get -batt\\\\r\"}\n"
                           "{\"t\":60,\"event\":\"read\",\"port\":\"p\",\"baud\":9600,\"bytes\":\"\\\\r87\\\\r\\\\n>\"}\n";
    SimInstrument sim;
    std::string error;
    ASSERT_TRUE(SimStartReplay(sim, path, error)) << error;
    sim.HostOpened();
    sim.HostBaudChanged(9600);
    // A partial write matches nothing yet, so nothing is answered.
    sim.Feed("get -");
    EXPECT_EQ(sim.TakeAll(), "");
    sim.Feed("ver\r");
    EXPECT_EQ(sim.TakeAll(), "");  // 30 ms after the write, as recorded
    clock.Advance(29);
    EXPECT_EQ(sim.TakeAll(), "");
    clock.Advance(1);
    EXPECT_EQ(sim.TakeAll(), "\rTX 1.73");
    clock.Advance(5);
    EXPECT_EQ(sim.TakeAll(), "\r\n>");
    EXPECT_FALSE(sim.Model<SimReplayModel>().Complete());
    // The mismatched write gets no answer even 100 ms later. The replay is marked failed, and the
    // summary quotes the recorded and the sent bytes.
    sim.Feed("get -hver\r");
    clock.Advance(100);
    EXPECT_EQ(sim.TakeAll(), "");
    EXPECT_TRUE(sim.Model<SimReplayModel>().failed);
    EXPECT_NE(SimReplaySummary(sim).find("recorded \"get -batt\\r\", the host sent \"get -hver\\r\""),
              std::string::npos)
        << SimReplaySummary(sim);
    std::filesystem::remove(path);
}
