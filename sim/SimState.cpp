/*
 * Keeps a simulated instrument's state across runs in two files: a text file of one "WORD VALUE"
 * line each, and a raw flash image beside it with the suffix ".flash". Load runs before the
 * instrument exists. It reads both files into read_ and flash_ and adjusts the config's start mode
 * and version text after checking the kind. Apply then moves those values into the built
 * instrument's models and frees them, so it must follow Load. Save writes the flash image before
 * the text, syncing each, and skips whatever has not changed since the last successful save.
 */
#include "SimState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "SimFlash.h"
#include "SimInstrument.h"
#include "SimKinds.h"
#include "SimLogger.h"
#include "SimSelfCheck.h"
#include "SimSensor.h"
#include "SimSettings.h"

namespace {

// The first line of every state file; Load refuses a file whose first line differs from it in any
// character.
constexpr const char* kFirstLine = "orvasim-state 1";

// A value on one line: the backslash, line ends and other control
// characters as escapes.
std::string Escape(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        // The unsigned copy keeps bytes above 0x7F out of the control-character test, so they pass
        // through unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u == 0x7F) {
            // A control byte becomes four characters, for example a line feed becomes \x0A; this
            // two-digit upper-case form is what Unescape reads back, and it keeps every value on
            // one line for getline.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses Escape: a doubled backslash gives one backslash and \xHH gives byte HH. Any other
// backslash sequence, or an escape cut short by the end of the text, returns false with value only
// partly filled.
bool Unescape(const std::string& text, std::string* value)
{
    value->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *value += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            *value += '\\';
            ++i;
            continue;
        }
        // Needs the backslash, the 'x' and two more characters: for a backslash at i, a text of
        // size i+4 passes and one of size i+3 fails.
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        unsigned byte = 0;
        // %2X reads at most two hex digits; a first character that is not a hex digit fails the
        // scan.
        if (std::sscanf(text.substr(i + 2, 2).c_str(), "%2X", &byte) != 1) return false;
        *value += static_cast<char>(byte);
        // Moves i onto the second digit; the loop's ++i then steps past it.
        i += 3;
    }
    return true;
}

// "KEY VALUE" into its two parts (the value may be empty).
void SplitKey(const std::string& text, std::string* key, std::string* value)
{
    // Splits at the first space only, so "set A b c" gives key "set" and value "A b c"; a line
    // without a space is all key with an empty value.
    const std::size_t space = text.find(' ');
    *key = text.substr(0, space);
    *value = space == std::string::npos ? std::string() : text.substr(space + 1);
}

// Syncs the directory holding path so that a rename into it reaches the disk. A bare file name
// means ".", and "/x" means "/". Returns 0 or -errno.
int SyncDirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int r = ::fsync(fd) == 0 ? 0 : -errno;
    ::close(fd);
    return r;
}

// Writes all size bytes at offset at, looping over short writes and retrying calls interrupted by
// a signal; the first other failure is returned as -errno.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return 0;
}

}  // namespace

SimStateFile::SimStateFile(std::string path) : path_(std::move(path)) {}

SimStateFile::~SimStateFile()
{
    // The flash image stays open from the first SaveFlash until the object is destroyed.
    if (flashFd_ >= 0) ::close(flashFd_);
}

// Lines come out in a fixed order, with keys as they are and values through Escape. Load files
// every line under its first word, so words written several times (set, logger, eqn, user, dump)
// keep their order.
std::string SimStateFile::Text(SimInstrument& sim)
{
    const SimConfig& config = sim.Config();
    std::ostringstream out;
    out << kFirstLine << "\n";
    out << "kind " << config.kind << "\n";
    out << "version " << Escape(sim.VersionText()) << "\n";
    // This flag decides, on the next Load, whether FILE.flash is read at all.
    out << "touched " << (sim.Model<SimFlash>().Touched() ? 1 : 0) << "\n";
    if (SimKindIsLogger(config.kind)) {
        SimLoggerModel& logger = SimLogger(sim);
        for (const auto& [key, value] : logger.settings)
            out << "logger " << key << " " << Escape(value) << "\n";
    } else {
        const SimSettingsModel& model = SimSettings(sim);
        out << "erased " << (model.erased ? 1 : 0) << "\n";
        for (const auto& [key, value] : model.values)
            out << "set " << key << " " << Escape(value) << "\n";
        for (const std::string& record : model.equations)
            out << "eqn " << Escape(record) << "\n";
        for (const std::string& record : model.users)
            out << "user " << Escape(record) << "\n";
    }
    // What --dump-settings would write now, for whoever follows the
    // instrument through its updates.
    std::istringstream dump(SimDumpSettings(sim));
    // Only lines holding '=' are kept, split at the first one: "A=b=c" becomes key A with value
    // "b=c".
    for (std::string line; std::getline(dump, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            out << "dump " << line.substr(0, equals) << " " << Escape(line.substr(equals + 1)) << "\n";
    }
    const SimSensor& sensor = SimSensorOf(sim);
    // The address is one character stored as a one-character string; Apply takes it back only when
    // it unescapes to exactly one byte.
    out << "sensor-address " << Escape(std::string(1, sensor.address)) << "\n";
    out << "sensor-sn " << Escape(sensor.serialNumber) << "\n";
    out << "sensor-cal1 " << Escape(sensor.calibration1) << "\n";
    out << "sensor-cal2 " << Escape(sensor.calibration2) << "\n";
    out << "sensor-cal3 " << Escape(sensor.calibration3) << "\n";
    if (SimKindIsLogger(config.kind)) {
        // The radio module behind a logger keeps its channels itself.
        const SimRadmoModel& radio = sim.Model<SimRadmoModel>();
        // Four numbers on one line, in the order Apply's sscanf reads them.
        out << "radio " << radio.rch << " " << radio.rsch << " " << radio.storedRch << " " << radio.storedRsch << "\n";
    }
    out << "data-erases " << sim.Model<SimDataModel>().erases << "\n";
    return out.str();
}

bool SimStateFile::Load(SimConfig& config, std::string& error)
{
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) return true;  // a new instrument: made from the options
        error = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    // The whole file is read into memory before any parsing.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);

    std::istringstream lines(text);
    std::string line;
    // A missing or different first line refuses the file rather than reading it as an empty state.
    if (!std::getline(lines, line) || line != kFirstLine) {
        error = path_ + " is not an orvasim state file";
        return false;
    }
    while (std::getline(lines, line)) {
        std::string word, rest, value;
        SplitKey(line, &word, &rest);
        if (word == "set" || word == "logger") {
            std::string key, escaped;
            SplitKey(rest, &key, &escaped);
            if (!Unescape(escaped, &value)) {
                error = path_ + ": a damaged line: " + line;
                return false;
            }
            // A set or logger line stores its key and its unescaped value as two consecutive
            // entries, so that Apply can walk them in pairs; the key itself is not unescaped.
            read_[word].push_back(key);
            read_[word].push_back(value);
            continue;
        }
        if (!Unescape(rest, &value)) {
            error = path_ + ": a damaged line: " + line;
            return false;
        }
        // Every other word keeps its whole remainder, unescaped, and repeated words accumulate in
        // file order.
        read_[word].push_back(value);
    }
    // The last value of a word, or an empty string when the word never appeared.
    const auto one = [this](const char* word) {
        const auto it = read_.find(word);
        return it == read_.end() || it->second.empty() ? std::string() : it->second.back();
    };
    // A file without a kind line gives an empty string here, which equals no number, so it is
    // refused like a file of another kind.
    if (one("kind") != std::to_string(config.kind)) {
        error = path_ + " holds the state of a kind " + one("kind") + " instrument, not of kind " +
                std::to_string(config.kind);
        return false;
    }

    // Every byte starts as 0xFF, which is what an untouched flash holds when no image file is
    // read.
    flash_.assign(SimFlash::kSize, 0xFF);
    const bool touched = one("touched") == "1";
    if (touched) {
        const std::string flashPath = path_ + ".flash";
        std::FILE* memory = std::fopen(flashPath.c_str(), "rb");
        // A missing FILE.flash, or one shorter than SimFlash::kSize, leaves got below the size and
        // fails the load; bytes past kSize are not read.
        const std::size_t got = memory ? std::fread(flash_.data(), 1, flash_.size(), memory) : 0;
        if (memory) std::fclose(memory);
        if (got != flash_.size()) {
            error = "cannot read the flash of " + path_ + " from " + flashPath;
            return false;
        }
    }

    config.versionText = one("version");
    // Firmware is the default start; only a touched flash without a good image changes it.
    config.start = SimStart::Firmware;
    if (touched) {
        // Comes up in its firmware only where the flash holds an intact
        // image; else the loader waits.
        if (SimCheckCode(flash_.data(), flash_.size()) == SimCodeCheck::Good) {
            SimCheckBlock block;
            if (SimReadCheckBlock(flash_.data(), flash_.size(), &block) == SimCodeCheck::Good) {
                // The block's kind is used only when SimKindCode gives it a non-empty code;
                // otherwise the configured kind names the version.
                const int kind = *SimKindCode(block.kind) ? block.kind : config.kind;
                config.versionText = std::string(SimKindCode(kind)) + " " + SimVersionString(block.version);
            }
        } else {
            config.start = SimStart::LoaderWaiting;
        }
    }
    // Set only after every check has passed. With no state file, Load returns true earlier and
    // leaves this false, so Apply does nothing.
    loaded_ = true;
    return true;
}

void SimStateFile::Apply(SimInstrument& sim)
{
    if (!loaded_) return;
    const auto all = [this](const char* word) -> const std::vector<std::string>& {
        // A shared empty vector is returned for absent words, so callers can hold a reference
        // without inserting into the map.
        static const std::vector<std::string> none;
        const auto it = read_.find(word);
        return it == read_.end() ? none : it->second;
    };
    const auto one = [&](const char* word) {
        const std::vector<std::string>& values = all(word);
        return values.empty() ? std::string() : values.back();
    };
    sim.Model<SimFlash>().Restore(flash_.data(), one("touched") == "1");
    flashWhole_ = false;  // written whole on the first save

    if (SimKindIsLogger(sim.Config().kind)) {
        SimLoggerModel& logger = sim.Model<SimLoggerModel>();
        logger.presetsApplied = true;
        logger.settings.clear();
        const std::vector<std::string>& pairs = all("logger");
        // Walks the key and value pairs in the order Load stored them; a later pair with the same
        // key overwrites an earlier one.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
            logger.settings[pairs[i]] = pairs[i + 1];
    } else {
        SimSettingsModel& model = sim.Model<SimSettingsModel>();
        model.kind = sim.Config().kind;
        model.erased = one("erased") == "1";
        model.values.clear();
        const std::vector<std::string>& pairs = all("set");
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
            model.values[pairs[i]] = pairs[i + 1];
        // Equations and user records are replaced wholesale in file order, possibly with empty
        // lists.
        model.equations = all("eqn");
        model.users = all("user");
    }

    SimSensor& sensor = SimSensorOf(sim);
    const std::string address = one("sensor-address");
    // An absent or longer address leaves the instrument's own address, while the serial number and
    // calibrations below are overwritten even with empty strings.
    if (address.size() == 1) sensor.address = address[0];
    sensor.serialNumber = one("sensor-sn");
    sensor.calibration1 = one("sensor-cal1");
    sensor.calibration2 = one("sensor-cal2");
    sensor.calibration3 = one("sensor-cal3");
    SimRadmoModel& radio = sim.Model<SimRadmoModel>();
    // With no radio line, the scan of an empty string converts nothing and all four channels keep
    // their values; a shorter line sets only the leading ones.
    std::sscanf(one("radio").c_str(), "%d %d %d %d", &radio.rch, &radio.rsch, &radio.storedRch, &radio.storedRsch);
    // A missing count reads as 0 through atoi.
    sim.Model<SimDataModel>().erases = std::atoi(one("data-erases").c_str());
    // The parsed lines and the flash copy are released once applied; loaded_ stays true.
    read_.clear();
    flash_.clear();
}

int SimStateFile::SaveFlash(SimInstrument& sim)
{
    SimFlash& flash = sim.Model<SimFlash>();
    // The image file is opened once and kept; a fresh open always forces a whole write, because
    // its contents are not known.
    if (flashFd_ < 0) {
        const std::string flashPath = path_ + ".flash";
        flashFd_ = ::open(flashPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (flashFd_ < 0) return -errno;
        flashWhole_ = false;
    }
    std::uint32_t low = 0, high = 0;
    if (!flashWhole_) {
        // The changed range is taken and discarded so that tracking restarts from now, since the
        // whole memory is written below.
        flash.TakeChanged(&low, &high);
        low = 0;
        high = static_cast<std::uint32_t>(flash.Size());
        // Sizes the file to exactly the memory before the full write, cutting a longer file and
        // extending a new one.
        if (::ftruncate(flashFd_, static_cast<off_t>(flash.Size())) != 0) return -errno;
    } else if (!flash.TakeChanged(&low, &high)) {
        return 0;
    }
    if (const int r = WriteAll(flashFd_, flash.Data() + low, high - low, low); r < 0) {
        // A failed write or sync clears flashWhole_, so the next save rewrites the whole image
        // instead of relying on a partly written file.
        flashWhole_ = false;
        return r;
    }
    if (::fdatasync(flashFd_) != 0) {
        flashWhole_ = false;
        return -errno;
    }
    flashWhole_ = true;
    return 0;
}

int SimStateFile::SaveText(const std::string& text)
{
    // Text identical to the last successful save is not written again; after a failure written_ is
    // unchanged, so the same text is tried again next time.
    if (text == written_) return 0;
    const std::string temporary = path_ + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -errno;
    int r = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
    if (r == 0 && ::fsync(fd) != 0) r = -errno;
    if (::close(fd) != 0 && r == 0) r = -errno;
    // The temporary file is synced before the rename, so the state file holds either the old text
    // or the complete new one; the directory sync that follows makes the rename itself last.
    if (r == 0 && ::rename(temporary.c_str(), path_.c_str()) != 0) r = -errno;
    if (r == 0) r = SyncDirectoryOf(path_);
    if (r < 0) {
        ::unlink(temporary.c_str());
        return r;
    }
    written_ = text;
    return 0;
}

int SimStateFile::Save(SimInstrument& sim)
{
    // The flash first: a state that names a touched flash always finds it.
    if (const int r = SaveFlash(sim); r < 0) return r;
    return SaveText(Text(sim));
}
