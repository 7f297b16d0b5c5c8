// ExplainResult: the same number explained by where it came from, and the
// origin of a connection's result told from the channel's latest open.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "instrument/ExplainResult.h"
#include "serial/OrvaSerial.h"

namespace {

struct ExplainCase {
    int code;
    ResultOrigin origin;
    const char* explanation;
};

class ExplainTable : public ::testing::TestWithParam<ExplainCase> {};

const char* OriginName(ResultOrigin origin)
{
    switch (origin) {
        case ResultOrigin::PortOpen:
            return "PortOpen";
        case ResultOrigin::SerialChannel:
            return "SerialChannel";
        case ResultOrigin::DeviceProtocol:
            return "DeviceProtocol";
        case ResultOrigin::Loader:
            return "Loader";
        case ResultOrigin::FirmwareImage:
            return "FirmwareImage";
        case ResultOrigin::InstrumentProtocol:
            return "InstrumentProtocol";
        case ResultOrigin::SensorBus:
            return "SensorBus";
        case ResultOrigin::SettingsFile:
            return "SettingsFile";
        case ResultOrigin::SettingsFileSystem:
            return "SettingsFileSystem";
    }
    return "?";
}

const ResultOrigin kOrigins[] = {ResultOrigin::PortOpen,      ResultOrigin::SerialChannel,
                                 ResultOrigin::DeviceProtocol, ResultOrigin::Loader,
                                 ResultOrigin::FirmwareImage,  ResultOrigin::InstrumentProtocol,
                                 ResultOrigin::SensorBus,      ResultOrigin::SettingsFile,
                                 ResultOrigin::SettingsFileSystem};

}  // namespace

TEST_P(ExplainTable, SaysWhatTheCodeMeansWhereItCameFrom)
{
    const ExplainCase& c = GetParam();
    EXPECT_EQ(ExplainResult(c.code, c.origin), c.explanation) << c.code << " from " << OriginName(c.origin);
}

// The numbers that mean one thing as a system error of opening the port and
// another as a protocol's code.
INSTANTIATE_TEST_SUITE_P(
    AmbiguousNumbers, ExplainTable,
    ::testing::Values(
        // The settings file's codes, and its system errors.
        ExplainCase{-102, ResultOrigin::SettingsFile, "the settings file does not exist"},
        ExplainCase{-30, ResultOrigin::SettingsFile, "the settings file is another kind of instrument's"},
        ExplainCase{-13, ResultOrigin::SettingsFile, "this kind of instrument has no settings file"},
        ExplainCase{-ENOSPC, ResultOrigin::SettingsFile, "the settings file failed: no space left on device"},
        // The same numbers from a system call on the file are the system's.
        ExplainCase{-EACCES, ResultOrigin::SettingsFileSystem,
                    "a system call on the settings file failed: permission denied"},
        ExplainCase{-EROFS, ResultOrigin::SettingsFileSystem,
                    "a system call on the settings file failed: read-only file system"},
        ExplainCase{-11, ResultOrigin::SettingsFile,
                    "the settings file is not a regular file (a FIFO, a device or a directory is there)"},
        // -7: the process's own terminal given as the port.
        ExplainCase{-7, ResultOrigin::PortOpen,
                    "the port is the terminal this program runs in, not an instrument's serial port"},
        // -13: EACCES, and the device protocol's unsupported firmware.
        ExplainCase{-EACCES, ResultOrigin::PortOpen,
                    "the port could not be opened: permission denied (add your user to the port's group, usually "
                    "dialout, and log in again)"},
        ExplainCase{-13, ResultOrigin::DeviceProtocol, "the instrument's firmware is not supported"},
        // -21: EISDIR, no answer, and a failed read or write.
        ExplainCase{-EISDIR, ResultOrigin::PortOpen, "the port could not be opened: is a directory"},
        ExplainCase{-21, ResultOrigin::DeviceProtocol, "nothing answered on the port"},
        ExplainCase{-21, ResultOrigin::Loader, "the loader stopped answering (is the cable still connected?)"},
        ExplainCase{-21, ResultOrigin::SerialChannel, "the port is not open, or reading or writing it failed"},
        // -2: ENOENT for a port and for a firmware file.
        ExplainCase{-ENOENT, ResultOrigin::PortOpen, "the port could not be opened: no such file or directory"},
        ExplainCase{-ENOENT, ResultOrigin::FirmwareImage, "no such file or directory"},
        // -5: a port another program holds, and EIO of a later call.
        ExplainCase{-5, ResultOrigin::PortOpen, "the port is in use by another program"},
        ExplainCase{-EIO, ResultOrigin::SerialChannel, "the port failed: input/output error"},
        // -25: ENOTTY, a path that is no serial port.
        ExplainCase{-ENOTTY, ResultOrigin::PortOpen, "the port could not be opened: it is not a serial port"},
        // -22: EINVAL, no tries, and no confirmation.
        ExplainCase{-EINVAL, ResultOrigin::PortOpen, "the port could not be opened: invalid argument"},
        ExplainCase{-22, ResultOrigin::Loader, "no tries were allowed"},
        ExplainCase{-22, ResultOrigin::DeviceProtocol, "the instrument refused the command and then gave no answer"},
        // -1: EPERM, a clear capability bit, and the loader's refusal.
        ExplainCase{-1, ResultOrigin::DeviceProtocol, "the instrument does not have this setting"},
        ExplainCase{-1, ResultOrigin::Loader, "the loader refused the command or gave an unexpected answer"},
        ExplainCase{-1, ResultOrigin::InstrumentProtocol, "the instrument reports its firmware code corrupt"},
        ExplainCase{-1, ResultOrigin::SensorBus, "the sensor's type could not be determined"},
        // -21 and -22 on the reader's sensor bus.
        ExplainCase{-21, ResultOrigin::SensorBus, "no sensor answered on the reader's bus"},
        ExplainCase{-22, ResultOrigin::SensorBus, "the sensor answered its attention probe but not the command"},
        // -13 and -20 of the instrument protocol; -20 passed through from the device protocol.
        ExplainCase{-13, ResultOrigin::InstrumentProtocol, "the instrument has no such operation"},
        ExplainCase{-20, ResultOrigin::InstrumentProtocol, "nothing answered on the port"},
        // -10 and -11: the shared codes, worded for the port.
        ExplainCase{-10, ResultOrigin::PortOpen, "no port was given"},
        ExplainCase{-11, ResultOrigin::PortOpen,
                    "the port name is longer than 4095 characters or holds a control character"},
        ExplainCase{-11, ResultOrigin::DeviceProtocol, "an argument has an invalid value"},
        ExplainCase{-10, ResultOrigin::FirmwareImage, "no file was given"},
        // -40: the loader stopped on request.
        ExplainCase{-40, ResultOrigin::Loader, "stopped on request; the instrument stays in its loader"},
        // -80, -81: the loader found by the device protocol and by the loader host.
        ExplainCase{-80, ResultOrigin::DeviceProtocol,
                    "the instrument is in its bootstrap loader, which is already connected"},
        ExplainCase{-81, ResultOrigin::Loader, "the loader is running and waits for a connection"},
        // -6: the channel's code passed through a protocol unchanged.
        ExplainCase{-6, ResultOrigin::DeviceProtocol, "the port was never opened"},
        ExplainCase{-6, ResultOrigin::Loader, "the port was never opened"},
        // The firmware image's own codes.
        ExplainCase{-100, ResultOrigin::FirmwareImage, "not a valid TI-Text firmware file"},
        ExplainCase{-101, ResultOrigin::FirmwareImage, "the built-in firmware image is damaged"},
        ExplainCase{-112, ResultOrigin::Loader, "the instrument has no working firmware loader"},
        // Success is no failure, wherever it came from.
        ExplainCase{1, ResultOrigin::DeviceProtocol, "no failure"},
        ExplainCase{0, ResultOrigin::PortOpen, "no failure"}));

// Every failure from every origin gets words of its own kind: not empty, in
// lower case, without a full stop, never just a number.
TEST(ExplainResult, EveryFailureHasAnExplanation)
{
    for (const ResultOrigin origin : kOrigins) {
        for (int code = -200; code < 0; ++code) {
            const std::string text = ExplainResult(code, origin);
            SCOPED_TRACE(std::to_string(code) + " from " + OriginName(origin) + ": " + text);
            ASSERT_FALSE(text.empty());
            EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z');
            EXPECT_NE(text.back(), '.');
            EXPECT_NE(text.find_first_not_of("-0123456789"), std::string::npos);
        }
    }
}

// Each of the device protocol's codes has words of its own rather than the
// channel's words for an unknown code.
TEST(ExplainResult, EveryDeviceCodeHasItsOwnWords)
{
    const int codes[] = {-1,  -10, -11, -12, -13, -20, -21, -22, -23, -30, -31, -32, -34, -35,
                         -36, -37, -45, -50, -51, -52, -53, -54, -56, -60, -65, -80, -81};
    for (const int code : codes) {
        const std::string text = ExplainResult(code, ResultOrigin::DeviceProtocol);
        EXPECT_EQ(text.rfind("the port failed", 0), std::string::npos) << code << ": " << text;
    }
    EXPECT_EQ(ExplainResult(-99, ResultOrigin::DeviceProtocol).rfind("the port failed", 0), 0u);
}

// Each origin's own codes: no two share a number, and each has words of its
// own rather than the words the origin gives a number it does not know.
TEST(ExplainResult, EachOriginsCodesAreDistinctAndExplained)
{
    for (const ResultOrigin origin : kOrigins) {
        const std::vector<NamedResult> codes = ResultCodesOf(origin);
        // A system call on the settings file gives only minus the system's
        // error numbers, which the system explains.
        if (origin == ResultOrigin::SettingsFileSystem) {
            EXPECT_TRUE(codes.empty());
            continue;
        }
        ASSERT_FALSE(codes.empty()) << OriginName(origin);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const NamedResult& named = codes[i];
            SCOPED_TRACE(std::string(named.name) + " from " + OriginName(origin));
            EXPECT_LT(named.code, 0);
            for (std::size_t j = i + 1; j < codes.size(); ++j)
                EXPECT_NE(named.code, codes[j].code) << named.name << " and " << codes[j].name;
            // What the origins say of a number they do not know: the system's
            // words for it, alone (firmware image, lower case) or behind the
            // channel's, the port's or the settings file's.
            std::string system = std::strerror(-named.code);
            system[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(system[0])));
            const std::string text = ExplainResult(named.code, origin);
            for (const std::string& unknown : {system, "the port failed: " + system,
                                               "the port could not be opened: " + system,
                                               "the settings file failed: " + system})
                EXPECT_NE(text, unknown);
        }
    }
}

// A failed open is told apart from a protocol's code of the same number by
// the channel's latest open; a port that opened leaves the protocol's code
// the protocol's.
TEST(OriginOnChannel, AFailedOpenIsThePortsAndEverythingElseTheProtocols)
{
    OrvaSerial channel(nullptr);
    EXPECT_EQ(OriginOnChannel(channel, -21, ResultOrigin::DeviceProtocol), ResultOrigin::DeviceProtocol);

    // A directory is no port: the open fails with EISDIR, -21.
    const std::string directory = std::filesystem::temp_directory_path().string();
    ASSERT_EQ(channel.OSOpen(directory.c_str(), 9600), -EISDIR);
    EXPECT_EQ(OriginOnChannel(channel, -EISDIR, ResultOrigin::DeviceProtocol), ResultOrigin::PortOpen);
    EXPECT_EQ(OriginOnChannel(channel, -EISDIR, ResultOrigin::Loader), ResultOrigin::PortOpen);
    EXPECT_EQ(OriginOnChannel(channel, -20, ResultOrigin::DeviceProtocol), ResultOrigin::DeviceProtocol);
    EXPECT_EQ(OriginOnChannel(channel, 1, ResultOrigin::DeviceProtocol), ResultOrigin::DeviceProtocol);
}
