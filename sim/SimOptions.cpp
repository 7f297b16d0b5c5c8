/*
 * Turns the simulator's command line into an OrvasimOptions and prints the matching help. Each
 * argument is looked up by exact name in a table of options, its value is taken from after "=" or
 * from the next argument, and that row's apply function checks the value and writes it into the
 * options or the SimConfig. After the loop, the kind's own restart time is used when --boot-time
 * was not given, and --set presets overwrite settings read from any file. SimCheckPresets then
 * judges the result. The option and fault tables also drive PrintOrvasimHelp, so one new row
 * serves both parsing and help.
 */
#include "SimOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimKinds.h"
#include "SimSettings.h"

namespace {

// Takes the whole text as a decimal number within low..high inclusive and leaves value untouched
// on failure: "12" with 1..24 gives 12, while "12x", "25" and "" are refused. strtol skips leading
// blanks and takes a sign, so " 7" and "+7" pass.
bool ReadInt(const std::string& text, int low, int high, int* value)
{
    // On an empty text strtol leaves end at the start, which is the terminating '\0', so without
    // this check "" would be read as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Trailing characters fail here, and so does a number too large for long, because strtol
    // clamps it to the limit and the range test then refuses it. Within low..high the cast to int
    // cannot lose anything.
    if (*end != '\0' || number < low || number > high) return false;
    *value = static_cast<int>(number);
    return true;
}

// One --fault name with its help line and a function that sets its own field in SimFaults. Since
// each fault touches only its own field, several --fault options add up.
struct Fault {
    const char* name;
    const char* help;
    void (*apply)(SimFaults& faults);
};

// The row order is also the order of the faults in --help. "record-fails" writes the index 1 into
// failingRecord rather than setting a flag.
const Fault kFaults[] = {
    {"silent", "says nothing at all", [](SimFaults& f) { f.silent = true; }},
    {"echo", "sends every command line back before answering it", [](SimFaults& f) { f.echo = true; }},
    {"error", "answers every command with ERROR", [](SimFaults& f) { f.errorToEverything = true; }},
    {"prompt", "answers every command with a bare prompt \">\"", [](SimFaults& f) { f.promptOnly = true; }},
    {"dataflash", "the data flash is broken: \"yes\" answers \"DataFlash FAIL\"",
     [](SimFaults& f) { f.dataFlashFail = true; }},
    {"sn-ok", "\"get -sn\" answers \"OK\" instead of the serial number", [](SimFaults& f) { f.serialNumberOk = true; }},
    {"code-corrupt", "\"post\" answers \"Code Corrupt!\" whatever the flash holds",
     [](SimFaults& f) { f.codeCorrupt = true; }},
    {"silent-count", "\"get -eqn\" and \"get -user\" (the record counts) go unanswered",
     [](SimFaults& f) { f.silentRecordCount = true; }},
    {"record-fails", "the second record of each list (index 1) cannot be read", [](SimFaults& f) { f.failingRecord = 1; }},
};

// Reads a whole file; false with the system's explanation.
bool ReadText(const std::string& path, std::string* text, std::string& error)
{
    // Binary mode passes the bytes on unchanged where the platform has a text mode.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // errno still holds fopen's reason here, so strerror explains the failure, such as a
        // missing file.
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The file is read in 4096-byte pieces until fread returns 0. The text is cleared first so
    // that a reused string holds only this file.
    char buffer[4096];
    std::size_t n = 0;
    text->clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text->append(buffer, n);
    // fread returns 0 both at the end and on an error, and only ferror tells the two apart.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "cannot read " + path;
    return !failed;
}

// Each row holds the name, a value placeholder (null for a switch), the help line and the apply
// function. The parser compares names exactly and reads the whole table.
const OrvasimOption kOptions[] = {
    {"--kind", "N", "instrument kind, 1 to 24 (default 14, the Tallix reader)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // The range comes from kSimFirstKind and kSimLastKind, while the message gives fixed
         // numbers.
         if (ReadInt(v, kSimFirstKind, kSimLastKind, &o.config.kind)) return true;
         error = "--kind takes a number from 1 to 24";
         return false;
     }},
    {"--version", "N|TEXT",
     "the firmware version: a number (170 for 1.70) after the kind's code, or the whole answer to \"get -ver\" "
     "(default 173: \"TX 1.73\")",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // A text of digits only is a version number: "170" sets versionNumber and clears
         // versionText, so a later number overrides an earlier text. "0" or "10000" is refused
         // rather than kept as text. "1.73" holds a dot and is kept whole as the answer.
         if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
             if (ReadInt(v, 1, 9999, &o.config.versionNumber)) {
                 o.config.versionText.clear();
                 return true;
             }
             error = "--version takes a number from 1 to 9999 or a version text";
             return false;
         }
         // A text leaves versionNumber as it was. An empty value also lands here and clears the
         // text.
         o.config.versionText = v;
         return true;
     }},
    {"--hver", "TEXT", "the hardware revision, the answer to \"get -hver\" (default C)",
     [](OrvasimOptions& o, const std::string& v, std::string&) {
         // Any text is taken, including an empty one.
         o.config.hardwareRevision = v;
         return true;
     }},
    {"--battery", "PERCENT", "the battery charge, the answer to \"get -batt\" (default 87; kinds without a battery answer 100)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         if (ReadInt(v, 0, 100, &o.config.batteryPercent)) return true;
         error = "--battery takes a percentage from 0 to 100";
         return false;
     }},
    {"--forget-setting", "KEY",
     "the instrument answers OK to the first setting of KEY (contr, cal3) but keeps what it held; may be given "
     "more than once",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         if (v.empty()) {
             error = "--forget-setting takes a setting's key";
             return false;
         }
         // The key is only marked in the map, so giving the same key twice changes nothing.
         o.config.faults.forgotten[v] = 1;
         return true;
     }},
    {"--fault", "NAME", "makes the instrument misbehave; may be given more than once (faults below)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // The name must match exactly; the first matching row applies its fault.
         for (const Fault& fault : kFaults)
             if (v == fault.name) {
                 fault.apply(o.config.faults);
                 return true;
             }
         error = "unknown fault '" + v + "' (see --help)";
         return false;
     }},
    {"--old-firmware", nullptr, "a logger whose firmware predates \"get -ver\" (refuses it, answers \"show\")",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.config.oldFirmware = true;
         return true;
     }},
    {"--start", "WHERE", "firmware (default), loader-waiting or loader-connected: the bootstrap loader runs",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // Only these three words are accepted, and the last --start given wins.
         if (v == "firmware")
             o.config.start = SimStart::Firmware;
         else if (v == "loader-waiting")
             o.config.start = SimStart::LoaderWaiting;
         else if (v == "loader-connected")
             o.config.start = SimStart::LoaderConnected;
         else {
             error = "--start takes firmware, loader-waiting or loader-connected";
             return false;
         }
         return true;
     }},
    {"--boot", "ANSWER",
     "what \"boot KRAB\" does: starts (default: starts the loader), missing (\"OrvaBSL MISSING\"), error "
     "(\"ERROR\") or dead (OK, but no loader comes up until the port is closed)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // The four answers are matched exactly; anything else is an error naming them.
         if (v == "starts")
             o.config.loader.boot = SimLoaderConfig::Boot::Starts;
         else if (v == "missing")
             o.config.loader.boot = SimLoaderConfig::Boot::Missing;
         else if (v == "error")
             o.config.loader.boot = SimLoaderConfig::Boot::Error;
         else if (v == "dead")
             o.config.loader.boot = SimLoaderConfig::Boot::Dead;
         else {
             error = "--boot takes starts, missing, error or dead";
             return false;
         }
         return true;
     }},
    {"--loader-deaf-at", "BAUD",
     "the loader does not hear what the host sends at BAUD (9600: a loader left waiting does not hear the "
     "firmware's boot command)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         int baud = 0;
         // Only positive rates fit; the value is stored unsigned.
         if (ReadInt(v, 1, 1000000, &baud)) {
             o.config.loader.deafAtBaud = static_cast<unsigned>(baud);
             return true;
         }
         error = "--loader-deaf-at takes a baud rate from 1";
         return false;
     }},
    {"--refuse-frame", "LETTER:N", "the loader refuses (\"-\") the Nth frame of LETTER (g, @, W, X, V) once",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         int nth = 0;
         // The value must be one byte below 0x80, a colon, then a count from 1: "W:3" stores 'W'
         // and 3. "W:0", "WX:3" and "W:" are refused.
         if (v.size() >= 3 && v[1] == ':' && static_cast<unsigned char>(v[0]) < 0x80 &&
             ReadInt(v.substr(2), 1, 1000000, &nth)) {
             o.config.loader.refuseLetter = v[0];
             o.config.loader.refuseNth = static_cast<unsigned>(nth);
             return true;
         }
         error = "--refuse-frame takes a letter, a colon and a number from 1 (W:3)";
         return false;
     }},
    {"--pull-cable", "N",
     "after the loader's Nth frame the line goes dead until the host closes the port and opens it again",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         int n = 0;
         // The frame count starts at 1.
         if (ReadInt(v, 1, 1000000, &n)) {
             o.config.loader.pullCableAfter = static_cast<unsigned>(n);
             return true;
         }
         error = "--pull-cable takes a number from 1";
         return false;
     }},
    {"--unplug-at", "COMMAND",
     "the cable is pulled out when the firmware receives COMMAND (\"post\"), once: the port the host holds goes "
     "dead and a new one replaces it behind --link",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // The command itself is kept as given; only an empty one is refused.
         if (v.empty()) {
             error = "--unplug-at takes a command, such as post";
             return false;
         }
         o.config.faults.unplugAt = v;
         return true;
     }},
    {"--pull-at", "WHERE",
     "the cable is pulled out once, as --unplug-at does: at the Nth command line that starts with COMMAND "
     "(\"COMMAND#N\", \"get -ver#2\"; N 1 when left out; the line is lost), at the loader's Nth frame of a "
     "letter (\"W:40\"; carried out, its answer lost), or at \"restart\" (when the new firmware comes up)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // The form (COMMAND#N, LETTER:N or restart) and its error text are handled by
         // SimParsePullPoint.
         return SimParsePullPoint(v, &o.config.faults.pullAt, error);
     }},
    {"--pull-for", "N",
     "with --pull-at: the cable stays out while the host opens the port N more times (the line is dead: "
     "nothing it sends arrives, nothing comes back); default 0, plugged in again at once",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         int n = 0;
         // 0 is allowed and is the default when the option is absent.
         if (ReadInt(v, 0, 1000, &n)) {
             o.config.faults.pullFor = static_cast<unsigned>(n);
             return true;
         }
         error = "--pull-for takes a number from 0 to 1000";
         return false;
     }},
    {"--pull-line-only", nullptr,
     "with --pull-at: the cable between the adapter and the instrument is pulled, not the adapter: the port "
     "stays, and the line is dead until the host has closed it and opened it --pull-for more times",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.config.faults.pullLineOnly = true;
         return true;
     }},
    {"--sensor-type", "N", "puts a digital sensor of type N (0 to 255) on the reader's bus (kind 10 has one, type 116)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // Every --sensor-* option marks the sensor attached, so a version, type character or
         // fault alone is enough to fit one.
         o.config.sensor.attached = true;
         if (ReadInt(v, 0, 255, &o.config.sensor.type)) return true;
         error = "--sensor-type takes a number from 0 to 255";
         return false;
     }},
    {"--sensor-version", "N", "the sensor's version, three digits (default 406)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         o.config.sensor.attached = true;
         // The version is kept as a number from 0 to 999.
         if (ReadInt(v, 0, 999, &o.config.sensor.version)) return true;
         error = "--sensor-version takes a number from 0 to 999";
         return false;
     }},
    {"--sensor-type-char", nullptr, "the sensor tells its type as a character (\"z\" for 122), not a number",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.config.sensor.attached = true;
         o.config.sensor.typeAsCharacter = true;
         return true;
     }},
    {"--sensor-fault", "NAME",
     "makes the sensor misbehave: silent, miss-first (ignores a command's first attempt), setter-error, "
     "type-fails (no answer to its type query), fixed-address",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // Each fault word sets one flag, so several --sensor-fault options add up.
         SimSensorFaults& f = o.config.sensor.faults;
         o.config.sensor.attached = true;
         if (v == "silent")
             f.silent = true;
         else if (v == "miss-first")
             f.missFirst = true;
         else if (v == "setter-error")
             f.setterError = true;
         else if (v == "type-fails")
             f.typeFails = true;
         else if (v == "fixed-address")
             f.fixedAddress = true;
         else {
             error = "unknown sensor fault '" + v + "' (see --help)";
             return false;
         }
         return true;
     }},
    {"--set", "KEY=VALUE",
     "a setting or record the instrument holds when it starts (sn=X, cal3=TEXT, eqn00=TEXT, user00=TEXT); "
     "may be given more than once, and wins over --settings-file",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // The text is split at the first '=': "sn=A=B" gives key "sn" and value "A=B", and "sn="
         // gives an empty value. "=x" is refused for its empty key.
         const std::size_t equals = v.find('=');
         if (equals == std::string::npos || equals == 0) {
             error = "--set takes KEY=VALUE";
             return false;
         }
         // Presets wait in their own map and are copied over config.settings only after every
         // argument is read.
         o.presets[v.substr(0, equals)] = v.substr(equals + 1);
         return true;
     }},
    {"--settings-file", "PATH", "presets from a file of KEY=VALUE lines (the form --dump-settings writes)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // File values go straight into config.settings, so a later --settings-file overwrites the
         // same keys of an earlier one, and --set still wins.
         std::string text;
         std::map<std::string, std::string> read;
         if (!ReadText(v, &text, error)) return false;
         if (!SimParsePresets(text, read, error)) {
             // The file's path is put before the parser's message so the user knows which file
             // failed.
             error = v + ": " + error;
             return false;
         }
         for (auto& [key, value] : read)
             o.config.settings[key] = value;
         return true;
     }},
    {"--dump-settings", "PATH",
     "on exit, write every setting and record the instrument holds to PATH, one KEY=VALUE line each, sorted",
     [](OrvasimOptions& o, const std::string& v, std::string&) {
         // Only the path is kept; the writing happens elsewhere.
         o.dumpSettings = v;
         return true;
     }},
    {"--state", "FILE",
     "keep the instrument's whole state (flash, settings, records, sensor) in FILE and FILE.flash, brought to the "
     "disk before every answer, and start from it when FILE exists: killing orvasim and starting it again with the "
     "same FILE is a power cut (an intact image comes back in its firmware, a flash cut in the erase or the "
     "transfer waits in the loader). Presets apply only while FILE does not exist yet",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // An empty path is refused here; whether the file exists is not checked.
         if (v.empty()) {
             error = "--state takes a file";
             return false;
         }
         o.state = v;
         return true;
     }},
    {"--sensor-set", "KEY=VALUE", "what the sensor holds when it starts: sn, cal1, cal2 or cal3 (its calibrations)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // Without '=' both key and value are empty, and the empty key falls to the error below.
         // "cal2=" sets an empty calibration.
         const std::size_t equals = v.find('=');
         const std::string key = equals == std::string::npos ? std::string() : v.substr(0, equals);
         const std::string value = equals == std::string::npos ? std::string() : v.substr(equals + 1);
         SimSensorConfig& sensor = o.config.sensor;
         if (key == "sn")
             sensor.serialNumber = value;
         else if (key == "cal1")
             sensor.calibration1 = value;
         else if (key == "cal2")
             sensor.calibration2 = value;
         else if (key == "cal3")
             sensor.calibration3 = value;
         else {
             error = "--sensor-set takes sn=, cal1=, cal2= or cal3= and a value";
             return false;
         }
         return true;
     }},
    {"--dump-flash", "PATH", "on exit, write the instrument's flash (1 MiB, byte for byte, erased bytes 0xFF) to PATH",
     [](OrvasimOptions& o, const std::string& v, std::string&) {
         // Only the path is kept here.
         o.dumpFlash = v;
         return true;
     }},
    {"--link", "PATH", "also make PATH a symbolic link to the port (removed on exit)",
     [](OrvasimOptions& o, const std::string& v, std::string&) {
         o.link = v;
         return true;
     }},
    {"--baud-pacing", nullptr, "carry bytes both ways no faster than an 8N1 line at the host's baud rate (for benchmarks)",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.baudPacing = true;
         return true;
     }},
    {"--flash-timing", "MODEL",
     "how long the flash takes before the loader answers: none (default: at once) or msp430 (15 ms a "
     "segment erased, 90 us a word written)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // Both times are set together, so choosing "none" after another model returns both to
         // zero.
         if (v == "none") {
             o.config.loader.eraseSegmentUs = 0;
             o.config.loader.writeWordUs = 0;
         } else if (v == "msp430") {
             o.config.loader.eraseSegmentUs = kMsp430EraseSegmentUs;
             o.config.loader.writeWordUs = kMsp430WriteWordUs;
         } else {
             error = "--flash-timing takes none or msp430";
             return false;
         }
         return true;
     }},
    {"--boot-time", "MS", "how long the instrument takes to restart into its firmware after the vectors (default: its kind's, 500 "
     "for the reader)",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // strtoul takes a leading '-' and wraps it to a huge value, so a text starting with '-'
         // is refused explicitly. errno catches an overflow, and an empty text would otherwise be
         // read as 0.
         char* end = nullptr;
         errno = 0;
         const unsigned long ms = std::strtoul(v.c_str(), &end, 10);
         if (v.empty() || *end != '\0' || v[0] == '-' || errno != 0 || ms > 600000) {
             error = "--boot-time takes milliseconds from 0 to 600000";
             return false;
         }
         o.config.loader.restartMs = static_cast<unsigned>(ms);
         // The flag keeps the kind's own restart time from replacing this one after the loop.
         o.bootTimeGiven = true;
         return true;
     }},
    {"--replay", "FILE",
     "play back the instrument's side of a session recorded with 'orvabsl --record FILE', checking that the host "
     "sends what was recorded (the clock it sets compared by its form, masked secrets by nothing) at the recorded "
     "speed; the reads come with the recorded timing. On exit it tells \"replay: complete\" or the mismatch, "
     "and exits 1 unless the whole recording was played",
     [](OrvasimOptions& o, const std::string& v, std::string& error) {
         // Only the file name is kept; the recording is not read here.
         if (v.empty()) {
             error = "--replay takes a recording's file";
             return false;
         }
         o.replay = v;
         return true;
     }},
    {"--summary", nullptr,
     "on exit, tell on stderr what crossed the line: characters each way, their time on the wire, the "
     "modelled flash time and the loader's events",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.summary = true;
         return true;
     }},
    {"--trace", nullptr, "tell on stderr what happens on the line",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.trace = true;
         return true;
     }},
    {"--help", nullptr, "show this text",
     [](OrvasimOptions& o, const std::string&, std::string&) {
         o.help = true;
         return true;
     }},
};

}  // namespace

// The span refers to the static table and stays valid for the whole run.
std::span<const OrvasimOption> OrvasimOptionTable()
{
    return kOptions;
}

// argv[0] is skipped. Parsing stops at the first refused argument and leaves options as far as it
// got.
bool ParseOrvasimOptions(int argc, char** argv, OrvasimOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // "-h" is the only short form.
        if (arg == "-h") arg = "--help";
        std::string value;
        bool inlineValue = false;
        // Only arguments starting with "--" are split, at the first '=': "--kind=3" gives "--kind"
        // and "3", and "--set=sn=X" gives the value "sn=X". A bare argument with '=' is not split
        // and is refused below.
        const std::size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            inlineValue = true;
        }
        const OrvasimOption* option = nullptr;
        // Names match in full, so prefixes such as "--kin" are unknown.
        for (const OrvasimOption& candidate : kOptions)
            if (arg == candidate.name) option = &candidate;
        if (!option) {
            // An argument starting with '-' is an unknown option; anything else is an unexpected
            // argument.
            error = (arg.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
            return false;
        }
        // The next argument is taken as the value even if it starts with '-': "--hver --trace"
        // sets the hardware revision to "--trace".
        if (option->value && !inlineValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!option->value && inlineValue) {
            error = arg + " takes no value";
            return false;
        }
        if (!option->apply(options, value, error)) return false;
    }
    // This runs after the loop, so --kind may come before or after --boot-time. A kind without a
    // SimKindMemory row keeps the time already set.
    if (!options.bootTimeGiven)
        if (const SimKindMemory* memory = SimKindMemoryOf(options.config.kind))
            options.config.loader.restartMs = memory->bootMs;
    // --set wins over --settings-file, whatever their order.
    for (auto& [key, value] : options.presets)
        options.config.settings[key] = value;
    // Clearing the presets leaves config.settings as the only place settings are held after
    // parsing.
    options.presets.clear();
    // Even when every argument was accepted, SimCheckPresets decides the result and fills error.
    return SimCheckPresets(options.config, error);
}

void PrintOrvasimHelp(std::FILE* out)
{
    std::fprintf(out,
                 "usage: orvasim [OPTIONS]\n\n"
                 "A simulated Corvane instrument on a pseudo-terminal. The first line on\n"
                 "stdout is the port's path; open it like a serial port (orvabsl, a terminal\n"
                 "program). Commands end with a carriage return; answers end with the prompt\n"
                 "\">\". Stop it with Ctrl-C.\n\noptions:\n");
    // Each option shows its name and value placeholder padded to 20 columns; a longer left part
    // pushes its help text right.
    for (const OrvasimOption& option : kOptions) {
        std::string left = option.name;
        if (option.value) left += std::string(" ") + option.value;
        std::fprintf(out, "  %-20s %s\n", left.c_str(), option.help);
    }
    std::fprintf(out, "\nfaults:\n");
    for (const Fault& fault : kFaults)
        std::fprintf(out, "  %-20s %s\n", fault.name, fault.help);
    std::fprintf(out,
                 "\nkinds, with the keys of the settings each keeps (for --set); \"login\": takes\n"
                 "commands only after \"login *8594\"; \"records\": keeps eqn00... and user00...\n"
                 "records. Settings live in the instrument's flash: kept across restarts,\n"
                 "back to the factory values when the bootstrap loader erases the flash.\n");
    // Every kind from kSimFirstKind to kSimLastKind gets one line with its code and what it keeps.
    for (int kind = kSimFirstKind; kind <= kSimLastKind; ++kind) {
        const SimKindRow& row = *SimKindRowOf(kind);
        std::string keys;
        if (row.logger) keys = "a logger: i w r sn and its firmware's other settings";
        if (row.login) keys += "login; ";
        if (row.records) keys += "records; ";
        // Each key of the kind is listed, followed by the version from which it exists in
        // parentheses when fromVersion is not zero.
        for (const SimSettingRow& setting : row.settings) {
            keys += setting.key;
            if (setting.fromVersion) keys += "(" + SimVersionString(setting.fromVersion) + ")";
            keys += " ";
        }
        // Only the trailing spaces are trimmed. A kind with no flags and no keys shows "nothing to
        // set".
        while (!keys.empty() && keys.back() == ' ')
            keys.pop_back();
        if (keys.empty()) keys = "nothing to set";
        std::fprintf(out, "  %2d %-10s %s\n", kind, row.code, keys.c_str());
    }
}
