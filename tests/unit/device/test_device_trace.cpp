// The line trace of the device protocol: the APN password and the
// authentication key are masked in what is written, in echoes and in the
// answers that carry them; everything else is shown as it is.
#include <gtest/gtest.h>

#include <string>

#include "SettingsTestSupport.h"
#include "device/DeviceTrace.h"
#include "support/RecordingTraceSink.h"

TEST(DeviceTraceMask, SettingCommandsHideTheirValue)
{
    struct Case {
        const char* bytes;
        const char* shown;
    };
    const Case cases[] = {
        {"set -passwd s3cret-pw\r", "set -passwd ********\r"},
        {"set -authkey 0123456789ABCDEF0123456789ABCDEF\r", "set -authkey ********\r"},
        {"set -passwd with blanks in it\r", "set -passwd ********\r"},
        {"set -passwd s3cret", "set -passwd ********"},  // a write cut short
        // An echo in the middle of what is read, and two in a row.
        {"\rset -passwd s3cret\r\rOK\r\n>", "\rset -passwd ********\r\rOK\r\n>"},
        {"set -passwd a\rset -authkey b\r", "set -passwd ********\rset -authkey ********\r"},
        {"set -passwd\r", "set -passwd\r"},  // no value
        // Everything else is left alone.
        {"set -apn internet.example\r", "set -apn internet.example\r"},
        {"set -user orva\r", "set -user orva\r"},
        {"get -passwd\r", "get -passwd\r"},
        {"\rs3cret-pw\r\n>", "\rs3cret-pw\r\n>"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskSecretsInLine(c.bytes), c.shown) << c.bytes;
}

TEST(DeviceTraceMask, AnswersToSecretQueriesAreHidden)
{
    struct Case {
        const char* command;
        const char* bytes;
        const char* shown;
    };
    const Case cases[] = {
        {"get -passwd\r", "\rs3cret-pw\r\n>", "\r********\r\n>"},
        {"get -authkey\r", "\r0123456789ABCDEF0123456789ABCDEF\r\n>", "\r********\r\n>"},
        {"get -teakey\r", "\r0123456789ABCDEF\r\n>", "\r********\r\n>"},
        // A value that arrives in pieces is hidden piece by piece.
        {"get -passwd\r", "\rs3cr", "\r********"},
        {"get -passwd\r", "et-pw\r\n>", "********\r\n>"},
        // Refusals, the empty answer and the echo of the query stay readable.
        {"get -passwd\r", "\rERROR\r\n>", "\rERROR\r\n>"},
        {"get -authkey\r", "\rUnsupported\r\n>", "\rUnsupported\r\n>"},
        {"get -passwd\r", "\r?\r\n>", "\r?\r\n>"},
        {"get -passwd\r", "\r\r>", "\r\r>"},
        {"get -passwd\r", "get -passwd\r\rs3cret-pw\r\n>", "get -passwd\r\r********\r\n>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskSecretAnswer(c.bytes, c.command), c.shown) << c.command << " " << c.bytes;
    for (const char* query : {"get -passwd\r", "get -authkey\r", "get -teakey\r", "get -passwd"})
        EXPECT_TRUE(AsksForSecret(query)) << query;
    for (const char* other : {"get -apn\r", "get -user\r", "get -passwdx\r", "set -passwd x\r", ""})
        EXPECT_FALSE(AsksForSecret(other)) << other;
}

namespace {

class DeviceTraceTest : public SettingsTest {
protected:
    RecordingTraceSink sink_;

    void ExpectNoSecret() const
    {
        const std::string text = sink_.Text();
        for (const char* secret : {"s3cret", "n3w-secret", "0123456789ABCDEF", "FEDCBA9876543210"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
};

}  // namespace

TEST_F(DeviceTraceTest, ReadingAndWritingTheSecretsShowsThemMasked)
{
    Logger(kKelox202);
    LoggerSettings& s = Record();
    ASSERT_EQ(device_->APNPasswdCommand(s.apnPassword, Direction::Read), 1);
    ASSERT_EQ(device_->AuthKeyCommand(s.authKey, Direction::Read), 1);
    std::snprintf(s.apnPassword, sizeof s.apnPassword, "%s", "n3w-secret");
    std::snprintf(s.authKey, sizeof s.authKey, "%s", "FEDCBA9876543210FEDCBA9876543210");
    ASSERT_EQ(device_->APNPasswdCommand(s.apnPassword, Direction::Write), 1);
    ASSERT_EQ(device_->AuthKeyCommand(s.authKey, Direction::Write), 1);
    sim_.Config().faults.refused = {"get -authkey"};
    ASSERT_EQ(device_->AuthKeyCommand(s.authKey, Direction::Read), 1);  // as "teakey"
    // The APN itself is no secret.
    ASSERT_EQ(device_->APNCommand(s.apn, Direction::Read), 1);

    const std::string text = sink_.Text();
    for (const char* line : {"ttyS0 -> \"get -passwd\\r\"", "ttyS0 -> \"set -passwd ********\\r\"",
                             "ttyS0 -> \"set -authkey ********\\r\"", "ttyS0 -> \"get -teakey\\r\"",
                             "ttyS0 <- \"\\r********\\r\\n>\"", "ttyS0 -> \"get -apn\\r\"",
                             "ttyS0 <- \"\\rinternet.example\\r\\n>\""})
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    ExpectNoSecret();
}

TEST_F(DeviceTraceTest, AnEchoOfTheSecretIsMaskedToo)
{
    Logger(kKelox202);
    sim_.Config().faults.echo = true;
    LoggerSettings& s = Record();
    std::snprintf(s.apnPassword, sizeof s.apnPassword, "%s", "n3w-secret");
    std::snprintf(s.authKey, sizeof s.authKey, "%s", "FEDCBA9876543210FEDCBA9876543210");
    // The device protocol refuses to go on with a line that echoes.
    EXPECT_LT(device_->APNPasswdCommand(s.apnPassword, Direction::Write), 0);
    EXPECT_LT(device_->AuthKeyCommand(s.authKey, Direction::Write), 0);
    EXPECT_LT(device_->APNPasswdCommand(s.apnPassword, Direction::Read), 0);
    const std::string text = sink_.Text();
    EXPECT_NE(text.find("<- \"set -passwd ********\\r"), std::string::npos) << text;
    EXPECT_NE(text.find("<- \"set -authkey ********\\r"), std::string::npos) << text;
    EXPECT_NE(text.find("<- \"get -passwd\\r"), std::string::npos) << text;
    ExpectNoSecret();
}
