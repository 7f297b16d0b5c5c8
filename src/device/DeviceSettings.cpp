// Reading and writing a selection of a data logger's settings, one setting
// at a time in a fixed order.
#include "device/QUORIN_Protocol.h"
#include "device/SettingsParsing.h"
#include "log/OrvaLog.h"
#include "serial/Timing.h"

namespace {

// What old firmware tells in its "show" answer: name, interval, radio mode.
constexpr SettingsMask kShowSettings = kSettingName | kSettingInterval | kSettingRadioMode;
// Old firmware has no serial number: identifying it also disposes of that.
constexpr SettingsMask kOldFirmwareSettings = kShowSettings | kSettingSerialNumber | kSettingVersion;
constexpr SettingsMask kShowReads = kShowSettings | kSettingVersion;
constexpr unsigned kFailurePauseMs = 100;

// The steps that are more than one command of their own: identification,
// old firmware's "show", and the radio, which asks first whether one is
// fitted. Every other setting is one command (Plain).
enum class Step { Version, Show, Radio, Plain };

// One setting's command, reading or writing its field of the record.
using SettingCall = int (*)(QUORIN_Protocol& device, LoggerSettings& s, Direction direction);

struct Row {
    SettingsMask bits;
    Step step;
    SettingCall call;  // Plain only
};

#define ORVA_SETTING(bits, expression) \
    Row { bits, Step::Plain, [](QUORIN_Protocol& p, LoggerSettings& s, Direction d) { return expression; } }

// The order in which the settings are handled. The trait comes before the
// radio, because it tells whether a radio is fitted.
const Row kOrder[] = {
    {kSettingVersion, Step::Version, nullptr},
    {kShowSettings, Step::Show, nullptr},
    ORVA_SETTING(kSettingName, p.NameCommand(s.deviceName, d)),
    ORVA_SETTING(kSettingDeviceId, p.DeviceIDCommand(s.deviceId, d)),
    ORVA_SETTING(kSettingReportMode, p.ReportCommand(&s.reportMode, d)),
    ORVA_SETTING(kSettingDepths, p.DepthCommand(s.depths, d)),
    ORVA_SETTING(kSettingLatitude, p.LatitudeCommand(&s.latitude, d)),
    ORVA_SETTING(kSettingLongitude, p.LongitudeCommand(&s.longitude, d)),
    ORVA_SETTING(kSettingTimeZone, p.TimeZoneCommand(&s.timeZone, d)),
    ORVA_SETTING(kSettingSite, p.SiteCommand(s.siteName, d)),
    ORVA_SETTING(kSettingSerialNumber, p.SNCommand(s.serialNumber, d)),
    ORVA_SETTING(kSettingInterval, p.WakeCommand(&s.measurementInterval, d)),
    ORVA_SETTING(kSettingPadc, p.PADCCommand(&s.padcHz, d)),
    ORVA_SETTING(kSettingPorts, p.PortsCommand(s.ports, d)),
    ORVA_SETTING(kSettingTrait, p.TraitCommand(&s.trait, d)),
    ORVA_SETTING(kSettingRadioMode, p.RmodeCommand(&s.radioMode, d)),
    {kSettingRadio, Step::Radio, nullptr},
    ORVA_SETTING(kSettingDataParameter, p.DataParameterCommand(&s.dataParameter, d)),
    ORVA_SETTING(kSettingBuildInfo, p.OrvaBuildCommand(s.buildInfo, d)),
    ORVA_SETTING(kSettingAdc30, p.ADCcalCommand(1, s.adc30Slopes, s.adc30Offsets, d)),
    ORVA_SETTING(kSettingAdc15, p.ADCcalCommand(2, s.adc15Slopes, s.adc15Offsets, d)),
    ORVA_SETTING(kSettingApn, p.APNCommand(s.apn, d)),
    ORVA_SETTING(kSettingApnUser, p.APNUserCommand(s.apnUser, d)),
    ORVA_SETTING(kSettingApnPassword, p.APNPasswdCommand(s.apnPassword, d)),
    ORVA_SETTING(kSettingAuthKey, p.AuthKeyCommand(s.authKey, d)),
    ORVA_SETTING(kSettingHost, p.HostCommand(s.remoteHost, d)),
    ORVA_SETTING(kSettingIpPort, p.IPPortCommand(&s.ipPort, d)),
};

#undef ORVA_SETTING

// The next setting of work to handle; "show" only when reading old
// firmware. Null when only bits that name no setting are left.
const Row* NextRow(SettingsMask work, bool oldFirmwareRead)
{
    for (const Row& row : kOrder) {
        if (!(work & row.bits)) continue;
        if (row.step == Step::Show && !oldFirmwareRead) continue;
        return &row;
    }
    return nullptr;
}

// The settings whose value is not known any more when reading them failed.
constexpr SettingsMask kForgottenOnFailure = kSettingLatitude | kSettingLongitude | kSettingSite;

}  // namespace

int QUORIN_Protocol::SpecialSettingStep(int step, Direction direction, SettingsMask work, SettingsMask* bits,
                                        SettingsMask* succeeded)
{
    LoggerSettings& s = settings_;
    int r = 0;
    switch (static_cast<Step>(step)) {
        case Step::Version:
            if (direction == Direction::Write) {
                *succeeded = 0;  // nothing to write
                return 0;
            }
            if (s.loggerKind != kLoggerUnknown && s.newFirmware && s.versionText[0] != '\0' && s.version != 0)
                r = kDevOk;
            else
                r = VerCommand(false);
            if (r == kDevUnsupportedDevice) return r;
            if (!s.newFirmware) {
                *bits = kOldFirmwareSettings;
                *succeeded = kShowReads;
            }
            return r;
        case Step::Show:
            r = ParseShowCommand(nullptr);
            *bits = kShowSettings | kSettingSerialNumber;
            *succeeded = kShowReads;
            return r;
        case Step::Radio: {
            if (direction == Direction::Read && HasRadio() == 0) {
                *succeeded = 0;
                return kDevRadioFailed;  // no radio fitted: nothing to ask
            }
            std::uint32_t flags = work;
            r = MSRadioCommand(&s.radioChannel, &s.radioSubchannel, s.radioVersion, direction, &flags);
            *succeeded = flags & kSettingRadio;
            return r;
        }
        case Step::Plain:
            break;
    }
    return r;
}

int QUORIN_Protocol::DeviceSettings(LoggerSettings* record, SettingsMask* mask, Direction direction)
{
    if (!record || !mask) return kDevMissingArgument;
    const SettingsMask selection = *mask;
    SettingsMask work = selection;
    SettingsMask done = 0;
    if (direction == Direction::Write) {
        // The record's identity governs the commands, in place of what
        // identification found.
        settings_ = *record;
    } else if (direction == Direction::Read) {
        if (settings_.version != 0)
            done |= kSettingVersion;
        else
            work |= kSettingVersion;
        if ((selection & kSettingRadio) && !(settings_.validMask & kSettingTrait)) work |= kSettingTrait;
    } else {
        return kDevBadArgument;
    }

    int result = kDevOk;
    int last = 0;  // the result of the last setting handled
    unsigned retries = 0;
    bool progressed = false;
    SettingsMask previous = 0;
    SettingsMask savedWork = work;
    int savedResult = result;

    for (;;) {
        if (last == kDevEcho || last == kDevEmptyName) {
            result = last;
            break;
        }
        if (last < 0) {
            result = kDevPartial;
            PumpDelay(kFailurePauseMs);
        }
        if (last == kDevNoAnswer) {
            // The device fell silent: log in again and repeat the setting.
            if (retries >= tries_) {
                result = kDevNoAnswer;
                break;
            }
            ++retries;
            const int login = DeviceLogin(&connection_);
            if (login > 0) {
                if (log_) log_->LogMessage(30, "******", "DeviceSettings re-connected to device");
                work = savedWork;
                result = savedResult;
            } else if (login == kDevNothingListening) {
                result = kDevNoAnswer;
                break;
            }
        } else {
            if (work == 0 || (progressed && work == previous)) break;
            progressed = true;
            previous = work;
            savedWork = work;
            savedResult = result;
            retries = 0;
        }

        const Row* row = NextRow(work, direction == Direction::Read && !settings_.newFirmware);
        if (!row) {
            last = 0;  // only bits that name no setting are left
            continue;
        }

        SettingsMask bits = row->bits;
        SettingsMask succeeded = row->bits;
        int r = 0;
        if (row->step == Step::Plain) {
            r = row->call(*this, settings_, direction);
        } else {
            r = SpecialSettingStep(static_cast<int>(row->step), direction, work, &bits, &succeeded);
            if (r == kDevUnsupportedDevice && row->step != Step::Radio) {
                if (log_) log_->LogMessage(30, PortName(), "DeviceSettings: old Storvix model 007 not supported");
                return kDevUnsupportedDevice;
            }
            if (row->step == Step::Radio) done |= succeeded;
        }
        work &= ~bits;
        last = r;
        if (r > 0) done |= succeeded;
        // A position or site that could not be read is not known any more.
        if (r < 0 && (row->bits & kForgottenOnFailure)) settings_.validMask &= ~row->bits;
    }

    if (done == 0 && result == kDevOk && selection != 0) result = kDevNoCapability;
    *mask = done;
    if (direction == Direction::Read) {
        settings_.validMask |= done;
        *record = settings_;
    }
    return result;
}
