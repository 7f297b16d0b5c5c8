// OrvaSDI12 against a simulated sensor behind the simulated reader, under a
// virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimInstrument.h"
#include "SimSensor.h"
#include "SimSerialPort.h"
#include "device/QUORIN_Protocol.h"
#include "log/OrvaLog.h"
#include "sensorbus/OrvaSDI12.h"
#include "serial/Timing.h"
#include "support/CountOf.h"
#include "support/TempLogFile.h"

namespace {

// What the host wrote, and when (virtual milliseconds).
struct Write {
    // The virtual time read from MsTick when the trace line arrived.
    std::uint32_t at;
    // The bytes between the quotes of the trace line.
    std::string bytes;
};

// Each test builds the simulated instrument, hands it to the serial provider for port ttyS0 under
// a virtual clock, and then creates the device protocol and the OrvaSDI12 on top of it, so nothing
// touches a real port or real time.
class SensorTest : public ::testing::Test {
protected:
    static constexpr const char* kPort = "ttyS0";

    SensorTest()
    {
        // The sensor is marked attached before the instrument is handed to the provider.
        sim_.Config().sensor.attached = true;
        provider_.Attach(kPort, &sim_);
        // Only lines starting with `host sent "` count; that prefix is 11 characters, and
        // substr(11, size - 12) also drops the closing quote, so `host sent "?I!"` (15 characters)
        // gives "?I!".
        sim_.trace = [this](const std::string& line) {
            if (line.rfind("host sent \"", 0) == 0) writes_.push_back({MsTick(), line.substr(11, line.size() - 12)});
        };
        // The protocol and OrvaSDI12 are made in the body, after the members they use (clock,
        // provider and log) have been set up in declaration order.
        device_ = std::make_unique<QUORIN_Protocol>(log_.get());
        sdi_ = std::make_unique<OrvaSDI12>(log_.get(), device_.get());
    }

    // Opening returns 1 on success; the baud rate is 9600.
    void Open() { ASSERT_EQ(device_->OSOpen(kPort, 9600), 1); }
    // Sensor() is the configuration of the simulated sensor, mostly set before Open; Running() is
    // the live sensor the simulation acts on.
    SimSensorConfig& Sensor() { return sim_.Config().sensor; }
    SimSensor& Running() { return SimSensorOf(sim_); }

    std::vector<std::string> Writes() const
    {
        std::vector<std::string> all;
        for (const Write& w : writes_)
            all.push_back(w.bytes);
        return all;
    }
    // The commands the host sent to the sensor, "|" and probes left out.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> all;
        for (const Write& w : writes_)
            if (w.bytes != "|" && w.bytes != "?!") all.push_back(w.bytes);
        return all;
    }
    // Logged matches a whole log line, CR LF included; LoggedPart matches a line's beginning.
    bool Logged(const std::string& message) const { return log_.Has("OrvaSDI12: " + message + "\r\n"); }
    bool LoggedPart(const std::string& part) const { return log_.Has("OrvaSDI12: " + part); }

    // The virtual clock starts at 50000 ms; ScopedClock installs it for as long as the fixture
    // lives.
    VirtualClock clock_{50000};
    ScopedClock useClock_{&clock_};
    SimInstrument sim_;
    SimPortProvider provider_;
    ScopedSerialPortProvider useProvider_{&provider_};
    TempLogFile log_{"orva-sensor-test-", 30};
    std::vector<Write> writes_;
    // sdi_ is declared after device_ and so is destroyed first, while the device it points at
    // still exists.
    std::unique_ptr<QUORIN_Protocol> device_;
    std::unique_ptr<OrvaSDI12> sdi_;
};

}  // namespace

TEST_F(SensorTest, CommandGoesOutAfterBarAndPauseAndTheAnswerComesBack)
{
    Sensor().type = 122;
    Sensor().version = 356;
    Open();
    char answer[64];
    // capacity goes in as the buffer size and comes back as the number of bytes stored.
    unsigned capacity = sizeof answer;
    int elapsed = -1;
    const int r = sdi_->SDISendCommand("?I!", answer, &capacity, &elapsed);
    const std::string expected = "014CORVANE Nivoe 356DS0012345\r\n";
    // The result is the answer's length, CR LF included.
    EXPECT_EQ(r, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(answer), expected);
    EXPECT_EQ(capacity, expected.size());
    ASSERT_EQ(Writes(), (std::vector<std::string>{"|", "?I!"}));
    // At least 175 ms pass between the "|" and the command; on the virtual clock this costs no
    // real time.
    EXPECT_GE(writes_[1].at - writes_[0].at, 175u);
    EXPECT_GE(elapsed, 175);
    EXPECT_TRUE(Logged("SDISendCommand sent \"?I!\""));
    EXPECT_TRUE(Logged("SDISendCommand received \"014CORVANE Nivoe 356DS0012345\""));
}

TEST_F(SensorTest, AnswerLongerThanTheBufferIsCutAndTold)
{
    Open();
    char answer[8];
    unsigned capacity = sizeof answer;
    int elapsed = 0;
    const int r = sdi_->SDISendCommand("?I!", answer, &capacity, &elapsed);
    // r is the full length of the answer, more than the buffer holds.
    ASSERT_GT(r, 8);
    // Seven characters are kept and the eighth byte holds the terminator; the log names the r - 7
    // bytes that did not fit.
    EXPECT_EQ(capacity, 7u);
    EXPECT_STREQ(answer, "014CORV");
    EXPECT_TRUE(Logged("DeviceCommand got " + std::to_string(r - 7) + " more bytes than expected (?I!)"));
    // Without a buffer only the count comes back.
    EXPECT_EQ(sdi_->SDISendCommand("?I!", nullptr, nullptr, &elapsed), r);
}

TEST_F(SensorTest, SilentSensorGivesNoAnswerAfterOneAttemptAndItsProbe)
{
    Sensor().faults.silent = true;
    Open();
    // "stale" shows that the buffer is cleared when there is no answer.
    char answer[16] = "stale";
    unsigned capacity = sizeof answer;
    int elapsed = 0;
    EXPECT_EQ(sdi_->SDISendCommand("?I!", answer, &capacity, &elapsed), kSdiNoAnswer);
    EXPECT_STREQ(answer, "");
    EXPECT_EQ(capacity, 0u);
    // After the silent command come three "|" and the "?!" probe, with no second attempt at the
    // command.
    ASSERT_EQ(Writes(), (std::vector<std::string>{"|", "?I!", "|", "|", "|", "?!"}));
    // 175 ms before the command, its 2000 ms wait, 30 ms after each "|" of the probe.
    EXPECT_GE(writes_[1].at - writes_[0].at, 175u);
    EXPECT_GE(writes_[2].at - writes_[1].at, 2000u);
    EXPECT_GE(writes_[3].at - writes_[2].at, 30u);
    EXPECT_GE(writes_[4].at - writes_[3].at, 30u);
    EXPECT_GE(writes_[5].at - writes_[4].at, 30u);
    // That makes at least 2765 ms in all.
    EXPECT_GE(elapsed, 175 + 2000 + 90 + 500);
}

TEST_F(SensorTest, ClosedOrMissingChannelFailsAtOnce)
{
    int elapsed = 0;
    // Without Open the write fails with -21, which is reported as kResultNoAnswer before anything
    // is written.
    EXPECT_EQ(sdi_->SDISendCommand("?I!", nullptr, nullptr, &elapsed), kResultNoAnswer);
    EXPECT_TRUE(Logged("SDISendCommand got unexpected response (-21) from OCommWrite"));
    EXPECT_TRUE(writes_.empty());
    // OrvaSDI12 with a null device cannot ask anything, and a null command is refused as a missing
    // argument.
    OrvaSDI12 unwired(log_.get(), nullptr);
    EXPECT_EQ(unwired.SDIGetSensorVersion(), kResultNoAnswer);
    EXPECT_EQ(unwired.SDISendCommand(nullptr, nullptr, nullptr, &elapsed), kResultMissingArgument);
}

TEST_F(SensorTest, SensorMissingTheFirstAttemptIsHeardOnTheSecondWithoutBar)
{
    Sensor().type = 122;
    Sensor().version = 356;
    Sensor().faults.missFirst = true;
    Open();
    EXPECT_EQ(sdi_->SDIGetSensorVersion(), 356);
    // The first "?I!" goes unheard and the probe follows; the second "?I!" is sent without another
    // "|".
    EXPECT_EQ(Writes(), (std::vector<std::string>{"|", "?I!", "|", "|", "|", "?!", "?I!"}));
    // The identification is kept without the CR LF.
    EXPECT_STREQ(sdi_->Identification(), "CORVANE Nivoe 356DS0012345");
}

TEST_F(SensorTest, SensorAnsweringOnlyTheProbeGivesNoConfirmationAfterFiveAttempts)
{
    // Only the "?!" probe gets an answer, so every address change goes unconfirmed.
    Sensor().address = '5';  // "0A...!" is not for it
    Open();
    EXPECT_EQ(sdi_->SDISetSensorAddress('7'), kSdiNoConfirmation);
    EXPECT_EQ(Commands(), std::vector<std::string>(5, "0A7!"));
    // The "|" goes before the first attempt and then before every other one;
    // each silent attempt is followed by the probe.
    const std::vector<std::string> probe = {"|", "|", "|", "?!"};
    std::vector<std::string> expected;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt % 2 == 0) expected.push_back("|");
        expected.push_back("0A7!");
        expected.insert(expected.end(), probe.begin(), probe.end());
    }
    EXPECT_EQ(Writes(), expected);
    // Each of the five attempts is logged as sent.
    EXPECT_EQ(CountOf(log_.Text(), "SDISendCommand sent \"0A7!\""), 5u);
    EXPECT_TRUE(Logged("SDISetSensorAddress received error -22"));
    // The sensor never heard the command for its own address, so its address is still '5'.
    EXPECT_EQ(Running().address, '5');
}

TEST_F(SensorTest, AddressChange)
{
    Open();
    EXPECT_EQ(sdi_->SDISetSensorAddress('b'), kSdiOk);
    EXPECT_EQ(Running().address, 'b');
    EXPECT_TRUE(Logged("SDISetSensorAddress successfully set sensor address to 'b'"));
    // A sensor that keeps its address answers with the old one.
    Running().address = '0';
    Sensor().faults.fixedAddress = true;
    EXPECT_EQ(sdi_->SDISetSensorAddress('c'), kSdiAddressRefused);
    EXPECT_TRUE(Logged("SDISetSensorAddress could not set sensor address to 'c'"));
    // Something that is no address is not sent at all.
    writes_.clear();
    // '\0' is refused as a bad argument before anything is written.
    EXPECT_EQ(sdi_->SDISetSensorAddress('\0'), kResultBadArgument);
    EXPECT_TRUE(writes_.empty());
}

namespace {

// One sensor set-up and what reading it gives.
struct ReadCase {
    const char* name;
    int type;
    int version;
    bool typeAsCharacter;
    // True makes the sensor leave the type query unanswered.
    bool typeFails;
    const char* calibration1;  // the sensor's; null: its default
    const char* calibration2;
    // The result of SDIGetSensorType: 1 when a type is known, -1 when none is.
    int typeResult;
    unsigned type_;  // the type known afterwards
    const char* wantCalibration1;
    const char* wantCalibration2;
    const char* logged;  // a log message, whole
};

class SensorRead : public SensorTest, public ::testing::WithParamInterface<ReadCase> {};

}  // namespace

// Version, type and calibration are read in this order; the calibration rules depend on the type
// and version read before.
TEST_P(SensorRead, SaveReadsWhatTheSensorHolds)
{
    const ReadCase& c = GetParam();
    Sensor().type = c.type;
    Sensor().version = c.version;
    Sensor().typeAsCharacter = c.typeAsCharacter;
    Sensor().faults.typeFails = c.typeFails;
    if (c.calibration1) Sensor().calibration1 = c.calibration1;
    if (c.calibration2) Sensor().calibration2 = c.calibration2;
    Open();
    EXPECT_EQ(sdi_->SDIGetSensorVersion(), c.version);
    EXPECT_EQ(sdi_->SDIGetSensorType(), c.typeResult);
    EXPECT_EQ(sdi_->Type(), c.type_);
    EXPECT_EQ(sdi_->SDIGetSensorCalibration(), 1);
    EXPECT_STREQ(sdi_->Calibration1(), c.wantCalibration1);
    EXPECT_STREQ(sdi_->Calibration2(), c.wantCalibration2);
    EXPECT_TRUE(Logged(c.logged)) << log_.Text();
}

// NivoeFallback gets 122 from the model field although the type query fails; NoTypeNoModel has
// neither, so the type stays 0 and calibration 2 is not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensorRead,
    ::testing::Values(
        ReadCase{"TypeAsNumber", 122, 410, false, false, "1 2 3", "1 2 3 4 5", 1, 122, "1 2 3", "1 2 3 4 5",
                 "SDIGetSensorType found sensor type as \"122\""},
        ReadCase{"TypeAsCharacter", 122, 410, true, false, "1 2 3", "1 2 3 4 5", 1, 122, "1 2 3", "1 2 3 4 5",
                 "SDIGetSensorType found sensor type as \"122\""},
        ReadCase{"NivoeFallback", 122, 410, false, true, "1 2 3", "1 2 3 4 5", 1, 122, "1 2 3", "1 2 3 4 5",
                 "SDIGetSensorType received error -22"},
        ReadCase{"NoTypeNoModel", 116, 410, false, true, "1 2 3", nullptr, -1, 0, "1 2 3", "",
                 "SDIGetSensorType couldn't detirmine sensor type"},
        ReadCase{"MinusOneRewritten", 122, 410, false, false, "0.5 -1 2.0 -1", "1 2 3 4 5", 1, 122, "0.5 +0 2.0 +0",
                 "1 2 3 4 5", "SDIGetSensorCalibration updated X4 to remove '-1'"},
        ReadCase{"MinusOneKeptForOtherTypes", 116, 410, false, false, "0.5 -1 2.0 -1", nullptr, 1, 116,
                 "0.5 -1 2.0 -1", "", "SDIGetSensorCalibration found calibration X4 \"0.5 -1 2.0 -1\""},
        ReadCase{"Calibration2DefaultAt360", 122, 360, false, false, "1 2 3", "1", 1, 122, "1 2 3",
                 "1 1.39619 2.03054 2.54573 2.9907",
                 "SDIGetSensorCalibration set calibration Xa \"1 1.39619 2.03054 2.54573 2.9907\""},
        ReadCase{"Calibration2DefaultBelow356", 120, 340, false, false, "1 2 3", "1", 1, 120, "1 2 3",
                 "1 1.44832 1.91683 2.35961 2.991",
                 "SDIGetSensorCalibration set calibration Xa \"1 1.44832 1.91683 2.35961 2.991\""},
        ReadCase{"Calibration2OldTableKept", 122, 360, false, false, "1 2 3", "1 1.44832 1.91683 2.35961 2.991", 1,
                 122, "1 2 3", "1 1.44832 1.91683 2.35961 2.991",
                 "SDIGetSensorCalibration found calibration Xa \"1 1.44832 1.91683 2.35961 2.991\""},
        ReadCase{"Calibration2TypeW", 119, 380, true, false, "1 2 3", "9 9 9 9 9", 1, 119, "1 2 3",
                 "1 1.4724 2.03944 2.5652 2.9907",
                 "SDIGetSensorCalibration set calibration Xa \"1 1.4724 2.03944 2.5652 2.9907\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorTest, TypeWithoutCalibrationIsNeitherReadNorWritten)
{
    Sensor().type = 94;
    Open();
    EXPECT_EQ(sdi_->SDIGetSensorType(), 1);
    EXPECT_EQ(sdi_->Type(), 94);
    EXPECT_EQ(sdi_->SDIGetSensorCalibration(), 0);
    EXPECT_EQ(sdi_->SDISetSensorCalibration("1 2 3"), 0);
    // The only command the sensor heard is the type query; no calibration is read or written for
    // type 94.
    EXPECT_EQ(Running().heard, (std::vector<std::string>{"?X8!"}));
    EXPECT_TRUE(Logged("SDIGetSensorCalibration no calibration for version Pluvo-1"));
    EXPECT_TRUE(Logged("SDISetSensorCalibration skipped Pluvo-1"));
}

TEST_F(SensorTest, SerialNumberReadAndWritten)
{
    Sensor().serialNumber = "SN-0815";
    Open();
    EXPECT_EQ(sdi_->SDIGetSensorSN(), 1);
    EXPECT_STREQ(sdi_->SerialNumber(), "SN-0815");
    EXPECT_TRUE(Logged("SDIGetSensorSN found SN \"SN-0815\""));

    sdi_->SetSerialNumber("SN-4711");
    EXPECT_EQ(sdi_->SDISetSensorSN(), 1);
    EXPECT_EQ(Running().serialNumber, "SN-4711");
    EXPECT_TRUE(Logged("SDISetSensorSN successfully set sensor serial number to \"SN-4711\""));

    // A sensor without a serial number reports none.
    Running().serialNumber.clear();
    sdi_->SetSerialNumber("");
    EXPECT_EQ(sdi_->SDIGetSensorSN(), 0);
    EXPECT_STREQ(sdi_->SerialNumber(), "");
}

TEST_F(SensorTest, EmptySerialNumberSendsNothing)
{
    Open();
    // No serial number has been set, so the setter returns 0 without writing.
    EXPECT_EQ(sdi_->SDISetSensorSN(), 0);
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(Logged("SDISetSensorSN didn't find a valid serial number"));
}

TEST_F(SensorTest, SetterAnsweredErrorIsRefusedWithoutRetrying)
{
    Sensor().faults.setterError = true;
    Open();
    sdi_->SetSerialNumber("SN-1");
    EXPECT_EQ(sdi_->SDISetSensorSN(), kSdiRefused);
    // The sensor's error answer ends the setter after one command, and the serial number stays at
    // the sensor's own value.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"?X#SN-1!"}));
    EXPECT_EQ(Running().serialNumber, "DS0012345");

    writes_.clear();
    EXPECT_EQ(sdi_->SDISetSensorCalibration("1 2 3"), kSdiRefused);
    // The calibration goes out as "?X5" followed by the text.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"?X51 2 3!"}));
    EXPECT_TRUE(Logged("SDISetSensorCalibration did not set sensor calibration"));
}

TEST_F(SensorTest, SetterWithNoSensorGivesTheTransactionsCode)
{
    Sensor().faults.silent = true;
    Open();
    sdi_->SetSerialNumber("SN-1");
    EXPECT_EQ(sdi_->SDISetSensorSN(), kSdiNoAnswer);
    EXPECT_TRUE(Logged("SDISetSensorSN received error -21 setting serial number."));
    EXPECT_EQ(sdi_->SDISetSensorCalibration("1 2 3"), kSdiNoAnswer);
    EXPECT_TRUE(Logged("SDISetSensorCalibration received error -21 for X5"));
    // Each setter tries its failed transaction five times.
    EXPECT_EQ(CountOf(log_.Text(), "SDISendCommand sent"), 10u);
}

TEST_F(SensorTest, OldCalibrationOfTypeTIsConvertedOnSave)
{
    Sensor().type = 116;
    Sensor().version = 330;
    Sensor().calibration1 = "0.25 1 3 0 4 6 0 0 8.5";
    Open();
    // 116 at version 330 is below 340, so the text is converted when saved, as traced in the parse
    // tests.
    EXPECT_EQ(sdi_->SDISaveSensorInfo(), 1);
    EXPECT_STREQ(sdi_->Calibration1(), "0.250 -5.000000e+02 5.000000e+02 0.000000e+00 5.0 8.5");
    // A newer sensor keeps its text.
    Sensor().version = 340;
    // The live sensor is cleared, so the next save reads it afresh.
    Running() = SimSensor{};
    EXPECT_EQ(sdi_->SDISaveSensorInfo(), 1);
    EXPECT_STREQ(sdi_->Calibration1(), "0.25 1 3 0 4 6 0 0 8.5");
    // At version 340 the conversion has nothing to do and returns 0.
    EXPECT_EQ(sdi_->SDIConvertOldCalibration(), 0);
}

TEST_F(SensorTest, SaveStopsWhenTheSensorIsSilent)
{
    Sensor().faults.silent = true;
    Open();
    sdi_->SetSerialNumber("old");
    // Saving stops at the first query, the version, after one send; the serial number is cleared
    // and the address is back at '0'.
    EXPECT_EQ(sdi_->SDISaveSensorInfo(), kSdiNoAnswer);
    EXPECT_STREQ(sdi_->SerialNumber(), "");
    EXPECT_EQ(sdi_->Address(), '0');
    EXPECT_TRUE(Logged("SDIGetSensorVersion received error -21"));
    EXPECT_EQ(CountOf(log_.Text(), "SDISendCommand sent"), 1u);
}

namespace {

struct RestoreCase {
    const char* name;
    int type;
    int version;
};

class SensorSaveRestore : public SensorTest, public ::testing::WithParamInterface<RestoreCase> {};

}  // namespace

TEST_P(SensorSaveRestore, RestoreBringsBackWhatWasSaved)
{
    const RestoreCase& c = GetParam();
    Sensor().type = c.type;
    Sensor().version = c.version;
    Sensor().address = '4';
    Sensor().serialNumber = "SN-2024-7";
    Sensor().calibration1 = "0.5 -1 2.5 7";
    Sensor().calibration2 = "1 1.2 1.4 1.6 1.8";
    Sensor().calibration3 = "3 3 3";
    Open();
    // Saving reads the address, the serial number and the calibrations into sdi_.
    ASSERT_EQ(sdi_->SDISaveSensorInfo(), 1);
    EXPECT_EQ(sdi_->Address(), '4');
    // The texts as saved, which can differ from the sensor's: a "-1" in calibration 1 may have
    // been rewritten.
    const std::string calibration1 = sdi_->Calibration1();
    const std::string calibration2 = sdi_->Calibration2();
    const std::string calibration3 = sdi_->Calibration3();

    // The update resets the sensor.
    SimSensor& sensor = Running();
    sensor.address = '0';
    sensor.serialNumber = "";
    sensor.calibration1 = "factory 1";
    sensor.calibration2 = "factory 2";
    sensor.calibration3 = "factory 3";

    EXPECT_EQ(sdi_->SDIRestoreSensorInfo(), 1);
    EXPECT_EQ(sensor.address, '4');
    EXPECT_EQ(sensor.serialNumber, "SN-2024-7");
    EXPECT_EQ(sensor.calibration1, calibration1);
    // A type without calibration 2 or 3 keeps its factory text, because restore does not write it.
    if (SimSensorHasCalibration2(c.type))
        EXPECT_EQ(sensor.calibration2, calibration2);
    else
        EXPECT_EQ(sensor.calibration2, "factory 2");
    if (SimSensorHasCalibration3(c.type))
        EXPECT_EQ(sensor.calibration3, calibration3);
    else
        EXPECT_EQ(sensor.calibration3, "factory 3");
}

// 122 at 360 has calibration 2, 93 has calibration 3, and 116 has neither.
INSTANTIATE_TEST_SUITE_P(Types, SensorSaveRestore,
                         ::testing::Values(RestoreCase{"Nivoe", 122, 360}, RestoreCase{"Calibration3", 93, 410},
                                           RestoreCase{"TypeT", 116, 410}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensorTest, SaveRestoreCarriesTheRewrittenValues)
{
    // Type 122 at 360: calibration 1 without -1 and the table of its version go back.
    Sensor().type = 122;
    Sensor().version = 360;
    Sensor().calibration1 = "0.5 -1 2.5 -1";
    Sensor().calibration2 = "1";
    Open();
    ASSERT_EQ(sdi_->SDISaveSensorInfo(), 1);
    ASSERT_EQ(sdi_->SDIRestoreSensorInfo(), 1);
    // What goes back are the values as saved, not the sensor's first answers.
    EXPECT_EQ(Running().calibration1, "0.5 +0 2.5 +0");
    EXPECT_EQ(Running().calibration2, "1 1.39619 2.03054 2.54573 2.9907");
}

TEST_F(SensorTest, RestoreReportsCalibrationBeforeAddress)
{
    Open();
    ASSERT_EQ(sdi_->SDISaveSensorInfo(), 1);
    Sensor().faults.setterError = true;
    Sensor().faults.fixedAddress = true;
    Running().address = '0';
    // The saved address is replaced so that it differs from the '0' the sensor keeps.
    sdi_->SetAddress('6');
    // With both faults on, the calibration refusal comes back first; once the sensor stops
    // answering setters with errors, the address refusal shows.
    EXPECT_EQ(sdi_->SDIRestoreSensorInfo(), kSdiRefused);
    Sensor().faults.setterError = false;
    EXPECT_EQ(sdi_->SDIRestoreSensorInfo(), kSdiAddressRefused);
}

namespace {

struct SetterRetryCase {
    const char* name;
    int dropped;   // setter commands the sensor leaves unanswered
    int result;    // SDISetSensorSN's
    int heard;     // how often the sensor heard the setter
};

class SetterRetry : public SensorTest, public ::testing::WithParamInterface<SetterRetryCase> {};

}  // namespace

TEST_P(SetterRetry, FailedTransactionIsTriedAgainUpToFiveTimes)
{
    const SetterRetryCase& c = GetParam();
    Sensor().faults.droppedSetters = c.dropped;
    Open();
    sdi_->SetSerialNumber("SN-1");
    // Traced: 5 dropped setters use up the first transaction of five attempts, so the 6th attempt
    // is heard and confirmed; 1000 dropped outlast five transactions, which makes 25 attempts.
    EXPECT_EQ(sdi_->SDISetSensorSN(), c.result);
    int heard = 0;
    for (const std::string& command : Running().heard)
        if (command == "?X#SN-1!") ++heard;
    EXPECT_EQ(heard, c.heard);
    // A setter that is never confirmed leaves the sensor's own serial number in place.
    EXPECT_EQ(Running().serialNumber, c.result == 1 ? "SN-1" : "DS0012345");
}

// One transaction is five attempts: a sensor that misses all of them is
// asked in a second transaction; one that never answers, in five.
INSTANTIATE_TEST_SUITE_P(Drops, SetterRetry,
                         ::testing::Values(SetterRetryCase{"OneTransactionLost", 5, 1, 6},
                                           SetterRetryCase{"FourTransactionsLost", 20, 1, 21},
                                           SetterRetryCase{"AllLost", 1000, kSdiNoConfirmation, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct NewProcessCase {
    const char* name;
    bool typeFails;        // the sensor does not tell its type
    std::uint8_t fileType; // the type the settings file kept (0: an older file)
    bool calibration2Back;
};

class RestoreInANewProcess : public SensorTest, public ::testing::WithParamInterface<NewProcessCase> {};

}  // namespace

TEST_P(RestoreInANewProcess, AsksTheSensorItsTypeAndWritesCalibration2)
{
    const NewProcessCase& c = GetParam();
    // Type 104 takes calibration 2; its model field does not tell it.
    Sensor().type = 104;
    Sensor().version = 360;
    Sensor().faults.typeFails = c.typeFails;
    Open();
    // A process that did not save holds only what the settings file gave
    // back: no type, unless the file kept it.
    OrvaSDI12 later(log_.get(), device_.get());
    later.SetAddress('4');
    later.SetSerialNumber("SN-7");
    later.SetCalibration1("0.5 1 2");
    later.SetCalibration2("1 1.2 1.4 1.6 1.8");
    // Without a type from the file, restore has to ask the sensor for it.
    if (c.fileType != 0) later.SetType(c.fileType);

    SimSensor& sensor = Running();
    sensor.calibration2 = "factory 2";
    EXPECT_EQ(later.SDIRestoreSensorInfo(), 1);
    // The address the sensor tells with its identification does not replace
    // the one restored.
    EXPECT_EQ(sensor.address, '4');
    EXPECT_EQ(sensor.serialNumber, "SN-7");
    // Calibration 2 is written only when the type is known, from the sensor or from the file; when
    // neither tells it, the factory text stays.
    EXPECT_EQ(sensor.calibration2, c.calibration2Back ? "1 1.2 1.4 1.6 1.8" : "factory 2");
}

INSTANTIATE_TEST_SUITE_P(Files, RestoreInANewProcess,
                         ::testing::Values(NewProcessCase{"SensorTellsItsType", false, 0, true},
                                           NewProcessCase{"FileKeptTheType", true, 104, true},
                                           NewProcessCase{"NeitherTells", true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });
