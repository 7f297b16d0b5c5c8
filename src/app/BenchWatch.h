#pragma once

// The watch of a service bench (orvabsl update --watch): instruments are
// plugged in one after another, and each is updated as it appears. This is
// the watch's judgement, free of processes and timers: what answered on a
// port, and what to do about it. Instruments are told apart by their serial
// number, not by their port, so that a port keeps being watched once its
// instrument has been dealt with: the next instrument on the same adapter
// cable is another one.
//
// The rules: an instrument of the firmware's kind that is older than the
// firmware is updated; one that is current (or newer) is reported and left
// alone; another kind, or something that is no instrument, is reported and
// left alone. Each instrument is updated at most once a watch, unless its
// update failed and it is connected again (its port went away, or went
// silent, and came back). One updated or reported current that is connected
// again is told once, with why it is left alone.

#include <cstdint>
#include <map>
#include <string>

#include "app/PortSearch.h"

// What one look at a port found.
struct WatchSighting {
    PortAnswer::What what = PortAnswer::What::Silence;
    InstrumentKind kind = UNKNOWN;
    std::string versionText;    // "TX 1.70"
    std::uint32_t version = 0;  // 170
    std::string serialNumber;   // empty when not asked or none
    std::string detail;         // PortAnswer::Describe for the lines
};

// Asks a port what is there. full: as a port that just appeared (the
// identification, the loader check when nothing answered, and the serial
// number of an instrument of the wanted kind); otherwise only "get -ver",
// as an idle port is asked every few seconds.
WatchSighting LookAtPort(const std::string& port, const PortWanted& wanted, bool full, OrvaLog* log);

class BenchWatch {
public:
    enum class Action {
        None,            // nothing new
        LookCloser,      // something new answered "get -ver": look again in full
        Update,          // start the instrument's update
        ReportCurrent,   // report it as current and leave it alone
        ReportOther,     // report another kind, or something else, and leave it alone
        SeenAgainUpdated,  // an instrument updated in this watch is connected again: say so, leave it alone
        SeenAgainCurrent,  // one reported current is connected again: say so, leave it alone
    };

    BenchWatch(InstrumentKind kind, std::uint32_t firmwareVersion) : kind_(kind), firmware_(firmwareVersion) {}

    // A port came (a link made, an adapter plugged) or went.
    void PortAppeared(const std::string& port);
    void PortGone(const std::string& port);

    // What to do with what a look at the port found. full: the look was a
    // full one (see LookAtPort). Update marks the port busy until
    // UpdateEnded.
    Action Seen(const std::string& port, const WatchSighting& sighting, bool full);

    // The update of the instrument on port has ended; serialNumber is the
    // one the update carried (empty: as seen before it).
    void UpdateEnded(const std::string& port, const std::string& serialNumber, bool ok);

    bool Updating(const std::string& port) const;

private:
    enum class Outcome { Updating, Updated, Failed, Current };
    struct PortState {
        bool updating = false;
        std::string lastSerial;     // the instrument last dealt with here
        std::string lastVersion;    // its "get -ver" answer when last asked
        bool lastFailed = false;    // its update failed
        bool gap = true;            // gone or silent since it was dealt with
        bool replugged = true;      // gone and come again since it was dealt with
        bool reported = false;      // something that is not updated was reported
    };
    static std::string KeyOf(const std::string& port, const WatchSighting& sighting);

    InstrumentKind kind_;
    std::uint32_t firmware_;
    std::map<std::string, PortState> ports_;
    std::map<std::string, Outcome> instruments_;  // by serial number
};
