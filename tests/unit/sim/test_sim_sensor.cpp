// The digital sensor on the simulated reader's bus, as SDI-12 has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvasimArgs.h"
#include "SimInstrument.h"
#include "SimSensor.h"
#include "serial/Timing.h"

namespace {

// A fixture and tests for the digital sensor on the simulated reader's bus, with the sensor
// attached by default. Each exchange goes through Say, which feeds the bytes and then advances the
// virtual clock 250 ms before taking the answer, so replies that depend on time have arrived. A
// "|" puts the line on the bus, a carriage return takes it back to the reader's commands, and
// closing the port leaves the bus too. Config fields, changed between calls, set the sensor's
// type, version, address and faults; a final test parses the same settings from the command line.
class SimSensorTest : public ::testing::Test {
protected:
    SimSensorTest() { sim_.Config().sensor.attached = true; }

    // Sends bytes and returns what comes back within a quarter second.
    std::string Say(const std::string& bytes)
    {
        sim_.Feed(bytes);
        clock_.Advance(250);
        return sim_.TakeAll();
    }

    VirtualClock clock_{1000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
};

}  // namespace

TEST_F(SimSensorTest, IdentificationHasTheStandardFields)
{
    sim_.Config().sensor.type = 122;
    sim_.Config().sensor.version = 360;
    const std::string answer = Say("|?I!");
    ASSERT_EQ(answer, "014CORVANE Nivoe 360DS0012345\r\n");
    EXPECT_EQ(answer.substr(1, 2), "14");         // SDI-12 version
    EXPECT_EQ(answer.substr(3, 8), "CORVANE ");   // vendor
    EXPECT_EQ(answer.substr(11, 6), "Nivoe ");    // model
    EXPECT_EQ(answer.substr(17, 3), "360");       // sensor version
}

TEST_F(SimSensorTest, AnswersItsTypeAsNumberOrCharacter)
{
    sim_.Config().sensor.type = 122;
    EXPECT_EQ(Say("|?X8!"), "0 122\r\n");
    sim_.Config().sensor.typeAsCharacter = true;
    // Type 122 shown as a character is the ASCII 'z'.
    EXPECT_EQ(Say("|?X8!"), "0z\r\n");
    sim_.Config().sensor.faults.typeFails = true;
    EXPECT_EQ(Say("|?X8!"), "");
    // With typeFails only the type query goes unanswered; the plain query still gets the address.
    EXPECT_EQ(Say("|?!"), "0\r\n");
}

TEST_F(SimSensorTest, SettersChangeWhatItReports)
{
    sim_.Config().sensor.type = 93;
    EXPECT_EQ(Say("|?X#!"), "0 DS0012345\r\n");
    EXPECT_EQ(Say("|?X#SN-9!"), "0 OK\r\n");
    EXPECT_EQ(Say("|?X#!"), "0 SN-9\r\n");
    EXPECT_EQ(Say("|?X51 2 3!"), "0 OK\r\n");
    EXPECT_EQ(Say("|?X4!"), "0 1 2 3\r\n");
    EXPECT_EQ(Say("|?Xb4 5!"), "0 OK\r\n");
    EXPECT_EQ(Say("|?Xa!"), "0 4 5\r\n");
    EXPECT_EQ(Say("|?XO6!"), "0 OK\r\n");
    EXPECT_EQ(Say("|?XO!"), "0 6\r\n");
    sim_.Config().sensor.faults.setterError = true;
    EXPECT_EQ(Say("|?X57!"), "0 ERROR\r\n");
    // A setter that answers ERROR leaves the old calibration in place.
    EXPECT_EQ(Say("|?X4!"), "0 1 2 3\r\n");
}

TEST_F(SimSensorTest, TypesWithoutACalibrationKeepQuiet)
{
    sim_.Config().sensor.type = 94;
    EXPECT_EQ(Say("|?X4!"), "");
    EXPECT_EQ(Say("|?X51!"), "");
    EXPECT_EQ(Say("|?Xa!"), "");
    sim_.Config().sensor.type = 116;
    // The sensor state is replaced with a fresh SimSensor before type 116 is tried.
    SimSensorOf(sim_) = SimSensor{};
    EXPECT_NE(Say("|?X4!"), "");
    EXPECT_EQ(Say("|?Xa!"), "");
    EXPECT_EQ(Say("|?XO!"), "");
}

TEST_F(SimSensorTest, TakesANewAddressAndHearsOnlyItsOwn)
{
    EXPECT_EQ(Say("|0Ab!"), "b\r\n");
    EXPECT_EQ(Say("|?!"), "b\r\n");
    // After the change to "b", commands for address 0 go unanswered.
    EXPECT_EQ(Say("|0I!"), "");
    EXPECT_EQ(Say("|b!"), "b\r\n");
    // "#" is not taken as a new address, so the sensor stays at "b".
    EXPECT_EQ(Say("|bA#!"), "b\r\n");  // no address: it stays
    sim_.Config().sensor.faults.fixedAddress = true;
    EXPECT_EQ(Say("|bA3!"), "b\r\n");
}

TEST_F(SimSensorTest, FaultsOfTheSensor)
{
    sim_.Config().sensor.faults.missFirst = true;
    EXPECT_EQ(Say("|?I!"), "");
    // With missFirst, the first command is lost; extra "|" bytes in front are ignored.
    EXPECT_EQ(Say("|||?!"), "0\r\n");
    // Type and version are left at their defaults here, so the model field is unlike the one in
    // the identification test.
    EXPECT_EQ(Say("?I!"), "014CORVANE DS-116406DS0012345\r\n");  // still on the bus: no "|" needed
    sim_.Config().sensor.faults.silent = true;
    EXPECT_EQ(Say("|?!"), "");
}

TEST_F(SimSensorTest, ACarriageReturnIsTheReadersOwnLanguageAgain)
{
    EXPECT_EQ(Say("|?!"), "0\r\n");
    EXPECT_EQ(Say("get -ver\r"), "\rTX 1.73\r\n>");
    EXPECT_EQ(Say("?!"), "");  // no longer on the bus
    // Closing the port leaves the bus too.
    Say("|");
    sim_.HostClosed();
    sim_.HostOpened();
    EXPECT_EQ(Say("get -ver\r"), "\rTX 1.73\r\n>");
}

TEST_F(SimSensorTest, WithoutASensorTheBusIsQuiet)
{
    sim_.Config().sensor.attached = false;
    EXPECT_EQ(Say("|?!"), "");
    // Kind 10 has the sensor built in, so it answers even with attached off.
    sim_.Config().kind = 10;  // the digital sensor kind has one
    EXPECT_EQ(Say("|?!"), "0\r\n");
}

TEST(SimSensorOptions, SetTheSensor)
{
    OrvasimOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--sensor-type", "122", "--sensor-version", "360", "--sensor-type-char", "--sensor-fault",
                              "miss-first", "--sensor-fault", "type-fails"},
                             options, error))
        << error;
    const SimSensorConfig& sensor = options.config.sensor;
    // Setting a sensor option attaches the sensor as well.
    EXPECT_TRUE(sensor.attached);
    EXPECT_EQ(sensor.type, 122);
    EXPECT_EQ(sensor.version, 360);
    EXPECT_TRUE(sensor.typeAsCharacter);
    EXPECT_TRUE(sensor.faults.missFirst);
    EXPECT_TRUE(sensor.faults.typeFails);
    EXPECT_FALSE(sensor.faults.silent);

    const std::vector<std::vector<std::string>> bad = {
        {"--sensor-type", "256"}, {"--sensor-type", "z"}, {"--sensor-version", "1000"}, {"--sensor-fault", "gremlins"}};
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        OrvasimOptions refused;
        EXPECT_FALSE(ParseOptions(args, refused, error));
        EXPECT_FALSE(error.empty());
    }
}
