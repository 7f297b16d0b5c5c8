// Orva_protocol's settings file on disk: writing it for the kept kind and
// reading it back into the same fields.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "instrument/SettingsStorage.h"
#include "log/FileSafety.h"
#include "sensorbus/OrvaSDI12.h"

namespace {

// What a NUL byte of the file is read as.
constexpr char kNulStandIn = '\x01';

// Opening failures as the update run tells them apart.
int OpenFailure(int error)
{
    switch (error) {
        case ENOENT:
            return kFileNotFound;
        case EACCES:
        case EPERM:
            return kFileAccessDenied;
        case EBADF:
            return kFileBadHandle;
        default:
            return error != 0 ? -error : -EIO;
    }
}

static_assert(kSensorIdentitySize == OrvaSDI12::kIdentificationSize);
static_assert(kSensorCalibrationSize == OrvaSDI12::kCalibrationSize);
static_assert(kSensorSerialNumberSize == OrvaSDI12::kSerialNumberSize);

// What the sensor bus holds of the sensor, as the settings file carries it.
SensorFileFields SensorFieldsOf(const OrvaSDI12& sensor)
{
    SensorFileFields fields{};
    std::snprintf(fields.identity, sizeof fields.identity, "%s", sensor.Identification());
    fields.address = sensor.Address();
    std::snprintf(fields.calibration, sizeof fields.calibration, "%s", sensor.Calibration1());
    std::snprintf(fields.calibration2, sizeof fields.calibration2, "%s", sensor.Calibration2());
    std::snprintf(fields.sn, sizeof fields.sn, "%s", sensor.SerialNumber());
    fields.type = sensor.Type();
    std::snprintf(fields.calibration3, sizeof fields.calibration3, "%s", sensor.Calibration3());
    fields.calibration3Present = sensor.Calibration3Present();
    return fields;
}

// Back into the sensor bus: what the file's reader takes (the
// identification is not read back; the type is the fallback for a sensor
// that cannot tell its own at the restore).
void ApplySensorFields(const SensorFileFields& fields, OrvaSDI12& sensor)
{
    sensor.SetAddress(fields.address);
    sensor.SetCalibration1(fields.calibration);
    sensor.SetCalibration2(fields.calibration2);
    sensor.SetSerialNumber(fields.sn);
    sensor.SetCalibration3(fields.calibration3, fields.calibration3Present);
    if (fields.type != 0) sensor.SetType(fields.type);
}

}  // namespace

SettingsFileRecords Orva_protocol::FileRecords(SensorFileFields* sensor)
{
    return SettingsFileRecords{&logger_, &settings_, &userRecords_, &equationRecords_, sensor};
}

int Orva_protocol::WriteInfoFile(const char* path)
{
    lastFileSystemError_ = 0;
    lastFileStep_.clear();
    lastFileResult_ = WriteSettingsFile(path);
    return lastFileResult_;
}

int Orva_protocol::ReadInfoFile(const char* path)
{
    lastFileSystemError_ = 0;
    lastFileStep_.clear();
    lastFileResult_ = ReadSettingsFile(path);
    return lastFileResult_;
}

std::string Orva_protocol::HeldSettingsText()
{
    SensorFileFields sensor = SensorFieldsOf(*sensor_);
    try {
        return FormatSettingsFile(kind_, FileRecords(&sensor));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

int Orva_protocol::WriteSettingsFile(const char* path)
{
    if (!path || path[0] == '\0') return kResultMissingArgument;
    struct stat there {};
    if (::stat(path, &there) == 0 && !S_ISREG(there.st_mode)) {
        Log(1, "WriteInfoFile refused %s", NotARegularFileMessage(path, there.st_mode).c_str());
        return kResultBadArgument;
    }
    std::string bytes;
    SensorFileFields sensor = SensorFieldsOf(*sensor_);
    try {
        bytes = FormatSettingsFile(kind_, FileRecords(&sensor));
    } catch (const std::bad_alloc&) {
        return kResultNoMemory;
    }
    const char* step = nullptr;
    const int r = WriteFileReplacing(path, bytes, &step);
    if (r < 0) {
        lastFileSystemError_ = r;
        lastFileStep_ = step;
        if (std::string(step) == "create")
            Log(1, "WriteInfoFile got error %d trying to open settings file %s (%s)", -r, path, std::strerror(-r));
        else
            Log(1, "WriteInfoFile got error %d trying to %s settings file %s (%s)", -r, step, path, std::strerror(-r));
        return r;
    }
    lastFileBytes_ = std::move(bytes);
    return 1;
}

int Orva_protocol::SystemFailure(int error, const char* step)
{
    const int code = OpenFailure(error);
    // The three the update run tells apart have codes of their own; the
    // others are minus the system's number.
    if (code == -error || code == -EIO) {
        lastFileSystemError_ = code;
        lastFileStep_ = step;
    }
    return code;
}

int Orva_protocol::ReadSettingsFile(const char* path)
{
    if (!path || path[0] == '\0') return kResultMissingArgument;
    // The settings file is a regular file or nothing: a FIFO would block the
    // read for ever, a device would read without end.
    const OpenedFile opened = OpenRegularForReading(path);
    if (opened.notRegular) {
        Log(1, "ReadInfoFile refused %s", NotARegularFileMessage(path, opened.mode).c_str());
        return kResultBadArgument;
    }
    if (!opened.Ok()) return SystemFailure(opened.error, "open");
    std::FILE* file = ::fdopen(opened.fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(opened.fd);
        return SystemFailure(error, "open");
    }
    std::string text;
    int result = 1;
    try {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        if (std::ferror(file)) result = SystemFailure(errno, "read");
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    std::fclose(file);
    if (result < 0) return result;

    // A NUL byte would end the text where it stands and hide every line
    // after it; as a control character it only spoils the value it is in.
    for (char& c : text)
        if (c == '\0') c = kNulStandIn;

    std::uint32_t loggerSelection = 0;
    SensorFileFields sensor = SensorFieldsOf(*sensor_);
    // The reader ORs in the bits of what it finds: counted from none, they
    // tell whether the file held anything.
    const std::uint32_t maskBefore = settings_.mask;
    settings_.mask = 0;
    damagedSettings_.clear();
    result = ReadSettingsText(kind_, info_.version, text.c_str(), FileRecords(&sensor), &loggerSelection, log_,
                              &damagedSettings_);
    const std::uint32_t maskRead = settings_.mask;
    settings_.mask |= maskBefore;
    if (result <= 0) return result;
    bool held = false;
    switch (SettingsLayoutOf(kind_)) {
        case SettingsLayout::Logger:
            held = loggerSelection != 0;
            if (held) savedSelection_ = loggerSelection;
            break;
        case SettingsLayout::Sensor:
            held = sensor.calibration[0] != '\0' || sensor.calibration2[0] != '\0' || sensor.sn[0] != '\0';
            if (held) ApplySensorFields(sensor, *sensor_);
            break;
        case SettingsLayout::Instrument:
            held = maskRead != 0;
            break;
    }
    if (!held) {
        // Restoring nothing and calling it restored would tell the operator
        // that the settings are back.
        Log(1, "ReadInfoFile found no setting in %s", path);
        return kFileNoSettings;
    }
    if (!damagedSettings_.empty()) {
        std::string names;
        for (const std::string& key : damagedSettings_)
            names += (names.empty() ? "" : ", ") + key;
        Log(1, "ReadInfoFile found damaged values in %s, not taken: %s", path, names.c_str());
    }
    return result;
}

int Orva_protocol::GetRecords_File(RecordList* list, int type, const char* text)
{
    return ReadRecordsFromText(list, type, text, log_);
}
