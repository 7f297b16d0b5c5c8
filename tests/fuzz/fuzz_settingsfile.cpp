// libFuzzer target for the settings file reader: the first byte picks the
// instrument kind, the next four the firmware version, and the rest up to
// the first line feed is a key for FindSettingsValue; everything after the
// four bytes is the file's text, read by ReadSettingsText into fresh
// records as Orva_protocol's ReadInfoFile does. Every text field read must
// stay terminated within its size, a value found must lie inside the text,
// and a kind's reader refuses only with the codes it has.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "SettingsFileChecks.h"
#include "instrument/SettingsFile.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5) return 0;
    const int kind = data[0] % 27;
    std::uint32_t version = 0;
    std::memcpy(&version, data + 1, sizeof version);
    FuzzText text(data + 5, size - 5);

    // A key: what the text holds before its first line feed, at most 40.
    const char* newline = static_cast<const char*>(std::memchr(text.get(), '\n', text.size()));
    std::string key(text.get(), newline ? static_cast<std::size_t>(newline - text.get()) : 0);
    if (key.size() > 40) key.resize(40);
    key = key.c_str();
    if (!key.empty()) {
        const char* value = nullptr;
        std::size_t length = 0;
        const std::size_t textLength = std::strlen(text.get());
        if (FindSettingsValue(text.get(), key.c_str(), &value, &length)) {
            Check(value >= text.get() && value <= text.get() + textLength);
            Check(length <= static_cast<std::size_t>(text.get() + textLength - value));
        }
        char field[17];
        std::memset(field, 'x', sizeof field);
        ReadTextValue(text.get(), key.c_str(), field, sizeof field);
        CheckTerminated(field);
        std::int32_t number = 0;
        ReadNumberValue(text.get(), key.c_str(), &number);
        double real = 0;
        ReadRealValue(text.get(), key.c_str(), &real);
        std::uint8_t bytes[5] = {};
        ReadFiveBytesValue(text.get(), key.c_str(), bytes);
    }

    static LoggerSettings logger;
    static InstrumentSettings settings;
    static SensorFileFields sensor;
    std::memset(&logger, 0, sizeof logger);
    std::memset(&settings, 0, sizeof settings);
    std::memset(&sensor, 0, sizeof sensor);
    RecordList users;
    RecordList equations;
    const SettingsFileRecords records{&logger, &settings, &users, &equations, &sensor};
    std::uint32_t loggerSelection = 0xFFFFFFFFu;
    const int result = ReadSettingsText(kind, version, text.get(), records, &loggerSelection, nullptr);
    Check(result == 1 || result == kFileWrongType || result == kFileKindWithoutReader || result == -60 ||
          result == -11);
    CheckInstrumentSettings(settings);
    CheckLoggerSettings(logger);
    CheckTerminated(sensor.identity);
    CheckTerminated(sensor.calibration);
    CheckTerminated(sensor.calibration2);
    CheckTerminated(sensor.sn);
    CheckRecords(users);
    CheckRecords(equations);

    // What was read can be written again.
    if (result == 1) {
        const std::string again = FormatSettingsFile(kind, records);
        Check(again.rfind(kSettingsFileHeader, 0) == 0);
    }
    return 0;
}
