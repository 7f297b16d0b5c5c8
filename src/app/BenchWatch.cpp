#include "app/BenchWatch.h"

#include "instrument/InstrumentKind.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "log/OrvaLog.h"

namespace {

constexpr int kBaudIndex = 2;  // 9600 baud
constexpr int kConnectTries = 1;

}  // namespace

WatchSighting LookAtPort(const std::string& port, const PortWanted& wanted, bool full, OrvaLog* log)
{
    WatchSighting sighting;
    // An idle port is sent the identification alone.
    const PortAnswer answer = AskPort(port, wanted, log, full);
    sighting.what = answer.what;
    sighting.kind = answer.kind;
    sighting.versionText = answer.versionText;
    sighting.detail = answer.Describe();
    if (!full || answer.what != PortAnswer::What::Instrument || !wanted.Takes(answer.kind)) return sighting;

    // The instrument of the firmware's kind: its version and serial number,
    // read as the update reads them.
    Orva_protocol protocol(log);
    InstrumentInfo info{};
    const int rc = protocol.OPConnect(port.c_str(), kBaudIndex, kConnectTries, &info);
    if (rc > 0) {
        sighting.version = info.version;
        if (SettingsLayoutOf(protocol.Kind()) == SettingsLayout::Instrument &&
            protocol.GetInstInfo(kSelSerialNumber) > 0)
            sighting.serialNumber = protocol.Settings().sn;
    } else {
        sighting.what = PortAnswer::What::Unidentified;
        sighting.detail = "no answer to the connection (error " + std::to_string(rc) + ")";
    }
    protocol.OPDisconnect(false);
    return sighting;
}

void BenchWatch::PortAppeared(const std::string& port)
{
    PortState& state = ports_[port];
    state.gap = true;
    state.replugged = true;
    state.reported = false;
    state.lastVersion.clear();
}

void BenchWatch::PortGone(const std::string& port)
{
    PortAppeared(port);
}

bool BenchWatch::Updating(const std::string& port) const
{
    const auto it = ports_.find(port);
    return it != ports_.end() && it->second.updating;
}

std::string BenchWatch::KeyOf(const std::string& port, const WatchSighting& sighting)
{
    // An instrument without a serial number is known by its port alone.
    return sighting.serialNumber.empty() ? "@" + port : sighting.serialNumber;
}

BenchWatch::Action BenchWatch::Seen(const std::string& port, const WatchSighting& sighting, bool full)
{
    PortState& state = ports_[port];
    if (state.updating) return Action::None;
    switch (sighting.what) {
        case PortAnswer::What::Silence:
            // The instrument was unplugged from the cable: whatever answers
            // next is connected again.
            state.gap = true;
            state.reported = false;
            state.lastVersion.clear();
            return Action::None;
        case PortAnswer::What::Loader:
            // An instrument left in its loader. The one whose update just
            // failed here stays alone until its port has come again: a
            // loader tells no serial number to know it by.
            if (state.lastFailed && !state.replugged) return Action::None;
            if (!full) return Action::LookCloser;
            state.updating = true;
            state.gap = false;
            state.replugged = false;
            state.lastFailed = false;
            state.lastSerial.clear();
            return Action::Update;
        case PortAnswer::What::Instrument:
            if (sighting.kind == kind_) break;
            [[fallthrough]];
        default:
            if (state.reported && sighting.versionText == state.lastVersion) return Action::None;
            state.reported = true;
            state.lastVersion = sighting.versionText;
            state.gap = false;
            return Action::ReportOther;
    }

    // An instrument of the firmware's kind. A quick look only tells whether
    // it may be another one than before.
    if (!full) {
        if (!state.gap && sighting.versionText == state.lastVersion) return Action::None;
        return Action::LookCloser;
    }
    const bool again = state.gap;
    state.gap = false;
    state.replugged = false;
    state.reported = false;
    state.lastVersion = sighting.versionText;
    const std::string key = KeyOf(port, sighting);
    state.lastSerial = key;
    const auto known = instruments_.find(key);
    if (known != instruments_.end()) {
        switch (known->second) {
            case Outcome::Updating:
                return Action::None;
            case Outcome::Updated:
                return again ? Action::SeenAgainUpdated : Action::None;
            case Outcome::Current:
                return again ? Action::SeenAgainCurrent : Action::None;
            case Outcome::Failed:
                if (!again) return Action::None;
                break;
        }
    }
    if (sighting.version >= firmware_) {
        instruments_[key] = Outcome::Current;
        return Action::ReportCurrent;
    }
    instruments_[key] = Outcome::Updating;
    state.updating = true;
    state.lastFailed = false;
    return Action::Update;
}

void BenchWatch::UpdateEnded(const std::string& port, const std::string& serialNumber, bool ok)
{
    PortState& state = ports_[port];
    state.updating = false;
    state.lastFailed = !ok;
    state.gap = false;
    // The update may have learnt the serial number of an instrument found
    // in its loader.
    std::string key = state.lastSerial.empty() ? "@" + port : state.lastSerial;
    if (!serialNumber.empty() && serialNumber != key) {
        instruments_.erase(key);
        key = serialNumber;
        state.lastSerial = key;
    }
    instruments_[key] = ok ? Outcome::Updated : Outcome::Failed;
    // Asked again at once in full: its answer is the new normal.
    state.lastVersion.clear();
}
