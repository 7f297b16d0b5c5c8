// The cable pulled out of the simulated instrument at a chosen point of an
// update (--pull-at, --pull-for): at a command line, at a loader frame, or
// while the new firmware comes up; and the dead line while it stays out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvasimArgs.h"
#include "SimCable.h"
#include "SimFlash.h"
#include "SimInstrument.h"
#include "SimLoader.h"
#include "SimOptions.h"
#include "loader/BSLFrame.h"
#include "serial/Timing.h"

namespace {

std::string Frame(char letter, const std::string& payload)
{
    char frame[kBSLMaxFrame];
    const int n = BSLBuildFrame(letter, payload.data(), payload.size(), frame, sizeof frame);
    return n < 0 ? std::string() : std::string(frame, static_cast<std::size_t>(n));
}

SimPullPoint Point(const std::string& text)
{
    SimPullPoint point;
    std::string error;
    EXPECT_TRUE(SimParsePullPoint(text, &point, error)) << text << ": " << error;
    return point;
}

class SimCableTest : public ::testing::Test {
protected:
    SimCableTest() { sim_.HostOpened(); }
    std::string Ask(const std::string& bytes)
    {
        sim_.Feed(bytes);
        return sim_.TakeAll();
    }
    void ConnectLoader()
    {
        ASSERT_EQ(Ask("boot KRAB\r"), "\rOK\r\n>");
        ASSERT_EQ(Ask("\r"), "$");
        ASSERT_EQ(Ask("P"), "#");
    }
    SimCableModel& Cable() { return sim_.Model<SimCableModel>(); }
    // What the pseudo-terminal server does when the cable is pulled: the
    // port the host held is gone, a new one is there.
    void Replug()
    {
        Cable().unplugged = false;
        sim_.HostClosed();
    }

    VirtualClock clock_{5000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
};

}  // namespace

TEST(SimPullPoint, ReadsCommandsFramesAndTheRestart)
{
    SimPullPoint p = Point("get -ver#2");
    EXPECT_EQ(p.where, SimPullPoint::Where::Command);
    EXPECT_EQ(p.command, "get -ver");
    EXPECT_EQ(p.nth, 2u);
    p = Point("  set   -cal 2 ");
    EXPECT_EQ(p.command, "set -cal 2");
    EXPECT_EQ(p.nth, 1u);
    p = Point("W:40");
    EXPECT_EQ(p.where, SimPullPoint::Where::Frame);
    EXPECT_EQ(p.letter, 'W');
    EXPECT_EQ(p.nth, 40u);
    EXPECT_EQ(Point("restart").where, SimPullPoint::Where::Restart);

    for (const char* bad : {"", "   ", "#2", "yes#0", "yes#", "yes#x", "W:0", "W:", "X:1a"}) {
        SimPullPoint point;
        std::string error;
        EXPECT_FALSE(SimParsePullPoint(bad, &point, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }

    OrvasimOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--pull-at", "post", "--pull-for", "3"}, options, error)) << error;
    EXPECT_EQ(options.config.faults.pullAt.where, SimPullPoint::Where::Command);
    EXPECT_EQ(options.config.faults.pullAt.command, "post");
    EXPECT_EQ(options.config.faults.pullFor, 3u);
    EXPECT_FALSE(ParseOptions({"--pull-for", "x"}, options, error));
    EXPECT_FALSE(ParseOptions({"--pull-at", "W:0"}, options, error));
}

TEST_F(SimCableTest, TheNthLineOfACommandIsLostWithTheCable)
{
    sim_.Config().faults.pullAt = Point("get -ver#2");
    EXPECT_EQ(Ask("get -ver\r"), "\rTX 1.73\r\n>");
    EXPECT_EQ(Ask("get -verx\r").find("TX 1.73"), std::string::npos);  // another command, not counted
    EXPECT_FALSE(Cable().unplugged);
    EXPECT_EQ(Ask("get -ver\r"), "");
    EXPECT_TRUE(Cable().unplugged);
    Replug();
    // Once only; the new port works at once.
    sim_.HostOpened();
    EXPECT_EQ(Ask("get -ver\r"), "\rTX 1.73\r\n>");
    EXPECT_FALSE(Cable().unplugged);
}

TEST_F(SimCableTest, ACommandWithItsArgumentsIsFoundByItsFirstWords)
{
    sim_.Config().faults.pullAt = Point("set -contr");
    const std::string contrast = Ask("get -contr\r");
    EXPECT_EQ(Ask("set -i LAB3\r"), "\rOK\r\n>");
    EXPECT_EQ(Ask("set -contr 7\r"), "");
    EXPECT_TRUE(Cable().unplugged);
    // Lost: the contrast is what it was.
    Replug();
    sim_.HostOpened();
    EXPECT_EQ(Ask("get -contr\r"), contrast);
    EXPECT_EQ(Ask("get -i\r"), "\rLAB3\r\n>");
}

TEST_F(SimCableTest, TheNthFrameOfALetterIsCarriedOutButItsAnswerIsLost)
{
    sim_.Config().faults.pullAt = Point("W:2");
    ConnectLoader();
    EXPECT_EQ(Ask(Frame('@', "02600")), "+\r");
    EXPECT_EQ(Ask(Frame('W', "1111")), "+\r");
    EXPECT_FALSE(Cable().unplugged);
    EXPECT_EQ(Ask(Frame('W', "2222")), "");
    EXPECT_TRUE(Cable().unplugged);
    EXPECT_EQ(sim_.Model<SimFlash>().At(0x2602), 0x22);
}

TEST_F(SimCableTest, VectorsWhoseAnswerIsLostStillRestartTheInstrument)
{
    sim_.Config().faults.pullAt = Point("V:1");
    ConnectLoader();
    EXPECT_EQ(Ask(Frame('V', std::string(64, 'F'))), "");
    EXPECT_TRUE(Cable().unplugged);
    Replug();
    clock_.Advance(sim_.Config().loader.restartMs);
    sim_.Service();
    EXPECT_EQ(sim_.Program(), SimProgram::Firmware);
}

TEST_F(SimCableTest, OutForTheRestartTheLineIsDeadUntilTheHostOpensThePortAgain)
{
    sim_.Config().faults.pullAt = Point("restart");
    sim_.Config().faults.pullFor = 1;
    ConnectLoader();
    EXPECT_EQ(Ask(Frame('V', std::string(64, 'F'))), "+\r");
    EXPECT_FALSE(Cable().unplugged);
    sim_.HostClosed();
    clock_.Advance(sim_.Config().loader.restartMs);
    sim_.Service();
    EXPECT_EQ(sim_.Program(), SimProgram::Firmware);
    EXPECT_TRUE(Cable().unplugged);
    Replug();  // the host held no port: this closing does not count
    EXPECT_TRUE(Cable().Dead());

    // The first opening finds a dead line in both directions.
    sim_.HostOpened();
    EXPECT_EQ(Ask("get -ver\r"), "");
    sim_.Send("late");
    EXPECT_EQ(sim_.TakeAll(), "");
    sim_.HostClosed();
    // The next one finds the instrument.
    EXPECT_FALSE(Cable().Dead());
    sim_.HostOpened();
    EXPECT_EQ(Ask("get -ver\r"), "\rTX 1.73\r\n>");
}

TEST_F(SimCableTest, OutForSeveralOpeningsAfterACommand)
{
    sim_.Config().faults.pullAt = Point("post");
    sim_.Config().faults.pullFor = 2;
    EXPECT_EQ(Ask("post\r"), "");
    Replug();  // the port the host held at the pull
    for (int opening = 0; opening < 2; ++opening) {
        sim_.HostOpened();
        EXPECT_EQ(Ask("get -ver\r"), "") << opening;
        sim_.HostClosed();
    }
    sim_.HostOpened();
    EXPECT_EQ(Ask("get -ver\r"), "\rTX 1.73\r\n>");
    // The pull was once.
    EXPECT_EQ(Ask("post\r"), "\rCode Good!\r\n>");
}
