#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "device/DeviceRecords.h"
#include "serial/OrvaSerial.h"

class OrvaLog;

// Which way a value travels between the host's record and the device.
enum class Direction : int {
    Read = 0,   // the device's value into the record
    Write = 1,  // the record's value into the device
};

// Read and Write; anything else (a value cast from a wrong number) is
// refused by the operations.
constexpr bool IsKnownDirection(Direction direction)
{
    return direction == Direction::Read || direction == Direction::Write;
}

// The host side of the instruments' text command language: one command
// line out, one answer back up to the prompt. Connects to and identifies a
// device, and offers its clock, erase and radio-module operations. Every log
// line carries the port name as its tag.
//
// Use: construct, CommOptions (store), then per connection ConnectDevice,
// operations and DeviceCommand calls, DisconnectDevice.
class QUORIN_Protocol : public OrvaSerial {
public:
    // Receive buffer: 2048 bytes of text and room for the terminating zero.
    static constexpr unsigned kReceiveCapacity = 2048;
    static constexpr unsigned kChannelBufferSize = OrvaSerial::kReadBufferSize;
    // The answer buffer of most commands: 31 characters and the zero.
    static constexpr unsigned kShortAnswerSize = 32;
    // How long the transaction of a logger setting waits for the prompt.
    static constexpr unsigned kSettingTimeoutMs = 1500;

    explicit QUORIN_Protocol(OrvaLog* log);
    ~QUORIN_Protocol() override;
    QUORIN_Protocol(const QUORIN_Protocol&) = delete;
    QUORIN_Protocol& operator=(const QUORIN_Protocol&) = delete;

    // One transaction: writes command as given, waits for waitChar for
    // timeoutMs plus the extra wait, reads the answer, and tries again after
    // silence or a refusal, up to the current number of tries. On entry
    // *answerLength is the capacity of answer (its zero included); on success
    // it is set to the length copied. *elapsedMs is set on every return.
    // Returns the bytes received in the last try, or a negative code.
    int DeviceCommand(const char* command, char waitChar, unsigned timeoutMs, char* answer, unsigned* answerLength,
                      int* elapsedMs);

    // Read copies the current options out; Write (or any other direction)
    // validates and stores them (a tries value of 0 takes its default, also
    // in *options).
    int CommOptions(LinkOptions* options, Direction direction);

    // Opens the port if needed, logs in and identifies the device.
    int ConnectDevice(ConnectRecord* record);
    // Identifies the device on the open port.
    int DeviceLogin(ConnectRecord* record);
    // The "get -ver" identification; noShow skips the "show" parse of old
    // firmware.
    int VerCommand(bool noShow);
    // Old firmware only: the "show" answer. idOut (9 bytes or more), when
    // given, receives the device's ID and nothing else is read.
    int ParseShowCommand(char* idOut);
    // Sets the capability mask from the kind, firmware and version.
    void UpdateCapabilities();
    // Closes the link; 0 when not connected.
    int DisconnectDevice();

    // Sets the device clock to the host's local time; *secondsOut receives
    // the seconds since 2000 sent (or -1 without clock capability).
    int DeviceTime(int* secondsOut);
    // Erases the logger's data after checking that the device on the line
    // is the one whose name is held in the settings.
    int EraseData();
    // Reads (Read, or any direction other than Write) or writes (Write) the
    // radio module's channel settings through its AT commands. The caller
    // puts the logger into pass-through first. *flags: parameters asked for
    // on entry, those that succeeded on return.
    int RadmoConfig(int* rch, int* rsch, char* rver, Direction direction, std::uint32_t* flags);

    // The device name: Read reads it into name (9 bytes or more), Write
    // writes it after ValidateDeviceName.
    int NameCommand(char* name, Direction direction);
    static int ValidateDeviceName(const char* name);

    // --- Logger settings (DeviceSettings.cpp, SettingsCommands.cpp and the
    // IdentitySettings, MeasurementSettings and RadioSettings files) ---
    // Reads (Read) a selection of settings into *record, or writes (Write)
    // them from it, one at a time in a fixed order; logs in
    // again when the device falls silent. *mask: the selection on entry, the
    // settings read or written on return.
    int DeviceSettings(LoggerSettings* record, SettingsMask* mask, Direction direction);
    // One operation per setting: Read reads the device's value into *value,
    // Write writes *value. Text values hold the field's size.
    int DeviceIDCommand(char* id, Direction direction);
    int ReportCommand(std::int32_t* mode, Direction direction);
    int DepthCommand(std::uint8_t* depths, Direction direction);  // five bytes
    int LatitudeCommand(double* latitude, Direction direction);
    int LongitudeCommand(double* longitude, Direction direction);
    int TimeZoneCommand(std::int32_t* quarterHours, Direction direction);
    int SiteCommand(char* site, Direction direction);
    int SNCommand(char* serialNumber, Direction direction);
    int WakeCommand(std::int32_t* interval, Direction direction);
    int PADCCommand(std::int32_t* hertz, Direction direction);
    int PortsCommand(std::uint8_t* ports, Direction direction);  // five bytes
    int TraitCommand(std::int32_t* trait, Direction direction);
    int RmodeCommand(std::uint32_t* mode, Direction direction);
    int DataParameterCommand(std::int32_t* value, Direction direction);
    int OrvaBuildCommand(char* build, Direction direction);
    // table 1 is "-adc30", 2 "-adc15"; five slopes and five offsets.
    int ADCcalCommand(int table, std::uint8_t* slopes, std::uint8_t* offsets, Direction direction);
    int APNCommand(char* apn, Direction direction);
    int APNUserCommand(char* user, Direction direction);
    int APNPasswdCommand(char* password, Direction direction);
    int AuthKeyCommand(char* key, Direction direction);
    int HostCommand(char* host, Direction direction);
    int IPPortCommand(std::int32_t* port, Direction direction);
    // The radio channel, subchannel and version (rver: 9 bytes or more).
    // *flags: the parameters asked for on entry (0x400, 0x800, 0x1000), those
    // that succeeded on return.
    int MSRadioCommand(int* rch, int* rsch, char* rver, Direction direction, std::uint32_t* flags);
    // From the trait: -1 when it is not known, else 1 when fitted, else 0.
    int HasRadio() const;
    // Whether the radio's channel and subchannel can be asked for at all:
    // old firmware passes commands through to its radio only on a Kelo.
    bool RadioParametersReachable() const;
    int HasCellularModem() const;

    const LoggerSettings& Settings() const { return settings_; }
    LoggerSettings& MutableSettings() { return settings_; }
    bool IsConnected() const { return connection_.linkKind != kLinkNone; }
    const ConnectRecord& Connection() const { return connection_; }
    unsigned CurrentTries() const { return tries_; }
    std::int32_t ResetsCount() const { return resets_; }
    // The raw text of the last answer; empty before the first transaction.
    const char* ReceivedText() const { return receiveBuffer_ ? receiveBuffer_.get() : ""; }

    // The host's calendar clock used for the device clock (tests replace it);
    // null restores std::time.
    using CalendarSource = std::time_t (*)(std::time_t*);
    void SetCalendarSource(CalendarSource source) { calendar_ = source ? source : &std::time; }

private:
    void LogDevice(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ClearIdentity();

    // --- Helpers of the settings commands ---
    // The settings whose value is one whole number, and those whose value is
    // one line of text: the rows of the two tables in SettingsCommands.cpp.
    enum class NumberSetting { Report, TimeZone, Interval, Padc, DataParameter, RadioMode, IpPort, Count };
    enum class TextSetting { DeviceId, Site, Apn, ApnUser, ApnPassword, AuthKey, Host, Count };
    // One transaction of a setting, waiting kSettingTimeoutMs for the prompt.
    int SettingTransaction(const char* command, char* answer, unsigned answerSize, int* elapsedMs);
    // A setting's write: 1 when the answer (answerSize bytes at most, 128 at
    // the most) holds the confirmation, kDevBadAnswer when it does not, or the
    // transaction's code.
    int SettingWrite(const char* command, const char* confirmation, unsigned answerSize, int* elapsedMs);
    // The setting's row: its capability, then the read or the write.
    // The two halves of RadmoConfig inside the module's command mode: the
    // result, the parameters done and the weighted errors.
    int RadmoWrite(int* rch, int* rsch, std::uint32_t asked, std::uint32_t* done, int* errors);
    int RadmoRead(int* rch, int* rsch, char* rver, std::uint32_t asked, std::uint32_t* done, int* errors);
    // Identification, old firmware's "show" and the radio within
    // DeviceSettings: step is the table's step, bits and succeeded the
    // settings the step disposes of and those it read or wrote.
    int SpecialSettingStep(int step, Direction direction, SettingsMask work, SettingsMask* bits,
                           SettingsMask* succeeded);
    int NumberCommand(NumberSetting setting, std::int32_t* value, Direction direction);
    int TextCommand(TextSetting setting, char* value, Direction direction);
    int PositionCommand(bool latitude, double* value, Direction direction);
    int FiveBytesCommand(bool depths, std::uint8_t* values, Direction direction);
    int RadioParameter(std::uint32_t flag, int* value, char* rver, Direction direction, int* result,
                       std::uint32_t* done, std::uint32_t* failed);

    LinkOptions options_;
    LoggerSettings settings_{};
    ConnectRecord connection_{};
    unsigned tries_ = kDefaultSerialTries;
    std::int32_t resets_ = 0;
    std::unique_ptr<char[]> receiveBuffer_;
    std::unique_ptr<char[]> channelBuffer_;
    OrvaLog* log_;
    CalendarSource calendar_ = &std::time;

protected:
    // The line trace hides the APN password and the key (DeviceTrace.cpp).
    void TraceView(SerialTraceEvent event, std::string& bytes, std::string& note) override;

private:
    std::string traceSecretQuery_;  // the last command written, when it asked for a secret
};
