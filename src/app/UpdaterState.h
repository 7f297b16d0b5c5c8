#pragma once

#include <cstdint>
#include <string>

#include "app/Progress.h"
#include "instrument/InstrumentKind.h"

// The version number of the firmware this updater carries (1.73).
inline constexpr std::uint32_t kBuiltInFirmwareVersion = 173;

// Path of this build's version document on the version service.
inline constexpr const char* kBuildVersionFinderPath = "/versionfinder/Tallix-C-Firmware.txt";

// Everything the main window knows between start-up and the end of the
// process, free of any toolkit: the update run, the port selection and the
// menu functions read and change it.
struct UpdaterState {
    std::string instrumentName;     // used in every caption and message
    bool firmwareFileMode = false;  // "-factory" or "-rep": firmware files may be opened
    bool factoryMode = false;       // "-factory": factory functions
    bool findAllComms = false;      // probe port numbers the system did not list
    bool verbose = true;            // log threshold 30 rather than 1
    bool replaceSerialNumber = false;
    bool dontEraseData = false;
    // An instrument that already runs the firmware of this run is left
    // alone (kRunAlreadyCurrent): erasing it would lose its logged data for
    // nothing. orvabsl update sets it unless told to reinstall. An
    // unfinished update's settings file (its erase began) is restored all
    // the same.
    bool leaveCurrentAlone = false;
    // The operator accepts that settings the instrument could not give are
    // not carried (the run then ends with them named, never as a success).
    bool acceptUnread = false;
    // The serial number the operator named for settings left by an
    // unfinished update, to write them into an instrument that cannot show
    // it is theirs (empty text: a file without one); unset: none named.
    bool restoreUnfinishedNamed = false;
    std::string restoreUnfinishedTo;
    // The window's way: such an instrument is flashed again only when the
    // operator answers the "Same Firmware" question with OK (Cancel is the
    // default). Factory mode updates whatever it finds.
    bool askBeforeReinstall = false;
    bool updateRunning = false;  // a run is active
    bool keepGoing = true;       // answer of the progress callback
    std::string wantedPort;      // port remembered in the settings store; empty for none
    std::string portName;        // the port every update opens; empty when none
    std::string portLabel;       // how that port is named to the operator (its list entry)
    std::string newSerialNumber; // the replacement serial number typed in (newSNstr), at most 15 characters
    std::string appDataFolder;
    std::string errorFilePath;
    std::string settingsFilePath;  // set at the start of each run
    // Put between the instrument's name and ".settings.txt" (after a ".")
    // when several instruments are updated at once, each with a file of its
    // own: the port's base name. Empty: the window's file, the name alone.
    std::string settingsFileTag;
    std::string versionFinderPath;
    // The name (without its folder) of the firmware file opened instead of
    // the built-in image; empty for the built-in image.
    std::string firmwareFileName;
    ProgressCounters progress;
    std::uint32_t updaterFirmwareVersion = kBuiltInFirmwareVersion;
};
