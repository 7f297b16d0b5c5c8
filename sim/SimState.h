#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SimInstrument;
struct SimConfig;

// The instrument's whole state kept on the disk (orvasim --state FILE), so
// that orvasim killed and started again with the same file is an instrument
// whose power was cut:
//
// - FILE, a text of one "WORD VALUE" line each: the kind, the firmware's
//   version, whether the flash was ever erased or written, the settings
//   and records (or a logger's settings), and the sensor on the bus. It is
//   replaced whole (a temporary file, synced, renamed over it) whenever it
//   changes.
// - FILE.flash, the flash memory byte for byte (1 MiB): only what the
//   loader changed is written, in place, and synced.
//
// Both are brought to the disk before every answer the instrument sends,
// so what the host was told is on the disk when orvasim dies.
//
// Started again, the instrument comes up as a real one does after a power
// cut: in its firmware when the flash was never touched (the firmware it
// came with) or holds an intact image (the self-check block agrees with
// it; the version is the image's); else — cut during the erase or the
// transfer — waiting in its bootstrap loader, the flash as it was. The
// settings are those it held; presets (--set, --settings-file) apply only
// to an instrument whose state file does not exist yet.
class SimStateFile {
public:
    explicit SimStateFile(std::string path);
    ~SimStateFile();
    SimStateFile(const SimStateFile&) = delete;
    SimStateFile& operator=(const SimStateFile&) = delete;

    // Reads the state kept before, if the file exists, and sets config to
    // start the instrument where the state says (kind checked, start,
    // version). False with an explanation when the files cannot be read or
    // are not a state of this kind.
    bool Load(SimConfig& config, std::string& error);
    bool Loaded() const { return loaded_; }
    // Puts the state read by Load into the instrument (made from config).
    void Apply(SimInstrument& sim);
    // Brings what changed to the disk. 0 or -errno.
    int Save(SimInstrument& sim);

    // The text of FILE for the instrument as it is now.
    static std::string Text(SimInstrument& sim);

private:
    int SaveFlash(SimInstrument& sim);
    int SaveText(const std::string& text);

    std::string path_;
    bool loaded_ = false;
    std::map<std::string, std::vector<std::string>> read_;  // WORD -> values, in file order
    std::vector<std::uint8_t> flash_;
    int flashFd_ = -1;
    bool flashWhole_ = false;  // FILE.flash holds the whole memory as it is
    std::string written_;      // the text last brought to the disk
};
