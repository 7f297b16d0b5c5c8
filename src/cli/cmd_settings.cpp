// orvabsl settings: saves an instrument's settings to the settings file as
// an update does before it erases the flash, writes them back as it does
// afterwards, and lists the archive of every save.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/AppPaths.h"
#include "app/PortSearch.h"
#include "app/SettingsJournal.h"
#include "app/SettingsLock.h"
#include "app/UpdateRun.h"
#include "cli/CliInstrument.h"
#include "cli/CliJson.h"
#include "cli/CliSupport.h"
#include "device/CommandValue.h"
#include "device/DeviceRecords.h"
#include "device/QUORIN_Protocol.h"
#include "instrument/ExplainResult.h"
#include "instrument/InstrumentKind.h"
#include "instrument/Orva_protocol.h"
#include "instrument/SettingsStorage.h"
#include "log/OrvaLog.h"
#include "log/DisplayText.h"

namespace {

constexpr int kBaudIndex = 2;  // 9600 baud
constexpr int kTries = 3;
constexpr std::size_t kSerialNumberMax = 15;

// Exit statuses beside 0 and 1: some settings were not carried.
constexpr int kExitPartial = 3;



int Save(const CliArgs& args);
int Restore(const CliArgs& args);
int List(const CliArgs& args);

const CliCommandRegistrar kSave({"settings save", Save});
const CliCommandRegistrar kRestore({"settings restore", Restore});
const CliCommandRegistrar kList({"settings list", List});

std::string DefaultSettingsFile()
{
    return SettingsFilePathFor(AppDataFolder(), KindDisplayName(kBuildKind));
}

// A code of the settings file is told with the file's path, a system
// error on the file (a full disk, a folder that may not be written) as a
// file error with the system's reason; the others are the instrument's.
std::string Explain(int code, const std::string& path, Orva_protocol& op, ResultOrigin origin)
{
    const ResultOrigin from = OriginOfSettingsResult(op, code, origin);
    if (from == ResultOrigin::SettingsFileSystem) return ExplainSettingsFileFailure(op, code, path);
    if (from == ResultOrigin::SettingsFile) return ExplainResult(code, ResultOrigin::SettingsFile) + " (" + path + ")";
    if (code == kOPUninitialized) return "the logger has no name (an uninitialized device), so nothing was saved";
    return CliExplainOnChannel(op.Device(), code, origin);
}

// The settings file is a regular file or nothing: a FIFO, a device or a
// directory at its path is refused before any port is touched, in the same
// words as every other path. Empty when the path may be used.
std::string UnusableSettingsFile(const CliArgs& args, const std::string& path)
{
    const std::string unusable = CliNotARegularFile(path);
    if (unusable.empty()) return {};
    return args.Has("--file") ? "--file: " + unusable : "settings file: " + unusable;
}

// The digital sensor's settings travel through the sensor bus.
ResultOrigin OriginOfSettings(const Orva_protocol& op)
{
    return op.Kind() == QUORIN_TE ? ResultOrigin::SensorBus : ResultOrigin::InstrumentProtocol;
}

// Connects and logs in where the kind needs it. 0, or the exit status after
// the error was printed.
int Connect(Orva_protocol& op, const std::string& port, InstrumentInfo* info, const std::string& path)
{
    int r = op.OPConnect(port.c_str(), kBaudIndex, kTries, info);
    if (r < 0) {
        op.OPDisconnect(false);
        return CliFail(port, r, Explain(r, path, op, ResultOrigin::InstrumentProtocol));
    }
    if (info->needsLogin) {
        r = op.OPLogin();
        if (r < 0) {
            op.OPDisconnect(false);
            return CliFail(port, r, Explain(r, path, op, ResultOrigin::InstrumentProtocol));
        }
    }
    return 0;
}

void PrintSaved(const InstrumentInfo& info, const std::string& sn, const std::string& path, const std::string& archive);

// The settings file is this command's alone while it runs: an update (or
// another settings command) that holds it is named, and nothing is done.
// 0, or the exit status after the error was printed.
int TakeSettingsFile(SettingsFileLock& lock, const std::string& path, const std::string& port)
{
    if (lock.Acquire(path, port) != SettingsFileLock::kHeldElsewhere) return 0;
    return CliFail(port, kRunSettingsInUse,
                   "the settings file " + path + " is in use by " +
                       (lock.Holder().empty() ? std::string("another process") : lock.Holder()) +
                       "; nothing was done");
}

// What a journalled settings file is: the only copy of the settings of the
// instrument whose update did not finish. Empty when path has no journal.
std::string UnfinishedOwner(const std::string& path, SettingsJournal* journal)
{
    if (!ReadSettingsJournal(path, journal)) return {};
    return "the " + std::string(KindDisplayName(kBuildKind)) + " " +
           (journal->serialNumber.empty() ? std::string("with no serial number")
                                          : "\"" + EscapeControls(journal->serialNumber) + "\"");
}

int Save(const CliArgs& args)
{
    // Only reading, it looks for the instrument when no port is named.
    std::string port = args.Get("--port", "auto");
    const std::string path = args.Get("--file", DefaultSettingsFile());
    InstrumentInfo info{};
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));
    if (const std::string unusable = UnusableSettingsFile(args, path); !unusable.empty())
        return CliFail(CliNotARegularFileCode(path), unusable);
    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    // Only an instrument of the kind the settings file is for: a file of
    // one kind is never saved for a restore into another.
    if (const int status = CliResolvePort(port, PortWanted::OfKind(kBuildKind), log.get()); status >= 0) return status;
    SettingsFileLock lock;
    if (const int held = TakeSettingsFile(lock, path, port)) return held;
    // The file of an update that did not finish is the only copy of that
    // instrument's settings: it is never saved over.
    SettingsJournal journal;
    if (const std::string owner = UnfinishedOwner(path, &journal); !owner.empty())
        return CliFail(port, kRunOtherUnfinished,
                       "the settings file " + path + " is the only copy of the settings of " + owner +
                           ", whose update did not finish: it is not saved over; finish that update (orvabsl update) "
                           "or save to another file with --file");
    Orva_protocol op(log.get());
    if (const int failed = Connect(op, port, &info, path)) return failed;

    const int r = op.OPSaveInfo(path.c_str());
    op.OPDisconnect(false);
    if (r < 0 && r != kOPPartial) return CliFail(port, r, Explain(r, path, op, OriginOfSettings(op)));
    const std::string sn = op.HeldSerialNumber();
    if (CliJsonMode()) {
        const std::string& archive = op.LastArchivePath();
        CliJsonLine({{"action", "save"}, {"port", port}, {"file", path}, {"kind", static_cast<int>(info.kind)},
                     {"name", info.name}, {"sn", CliJsonTextOrNull(sn)},
                     {"archive", CliJsonTextOrNull(archive)},
                     {"partial", r == kOPPartial}});
    } else {
        PrintSaved(info, sn, path, op.LastArchivePath());
    }
    if (r == kOPPartial) {
        std::fprintf(stderr, "warning %d: some settings could not be read; the file holds the others\n", r);
        return kExitPartial;
    }
    return 0;
}

void PrintSaved(const InstrumentInfo& info, const std::string& sn, const std::string& path, const std::string& archive)
{
    std::printf("saved the settings of the %s%s%s to %s\n", EscapeControls(info.name).c_str(), sn.empty() ? "" : " ",
                EscapeControls(sn).c_str(), path.c_str());
    if (!archive.empty())
        std::printf("archive copy: %s\n", archive.c_str());
    else
        std::printf("archive copy: none (see the log)\n");
}

int Restore(const CliArgs& args)
{
    std::string port = args.Get("--port");
    const std::string path = args.Get("--file", DefaultSettingsFile());
    const std::string newSn = args.Get("--new-sn");
    InstrumentInfo info{};
    if (const int bad = CheckPortName(port)) return CliFail(bad, ExplainResult(bad, ResultOrigin::PortOpen));
    if (args.Has("--new-sn") && (newSn.empty() || newSn.size() > kSerialNumberMax))
        return CliFail(kResultBadArgument, "the new serial number must have 1 to 15 characters");
    if (const std::string smuggled = CommandValueProblem("--new-sn", newSn); !smuggled.empty())
        return CliFail(kResultBadArgument, smuggled);
    if (const std::string unusable = UnusableSettingsFile(args, path); !unusable.empty())
        return CliFail(CliNotARegularFileCode(path), unusable);
    const std::unique_ptr<OrvaLog> log = CliOpenLog(args.Get("--log"));
    // Only an instrument of the kind the settings file is for: a file of
    // one kind is never saved for a restore into another.
    if (const int status = CliResolvePort(port, PortWanted::OfKind(kBuildKind), log.get()); status >= 0) return status;
    SettingsFileLock lock;
    if (const int held = TakeSettingsFile(lock, path, port)) return held;
    Orva_protocol op(log.get());
    if (const int failed = Connect(op, port, &info, path)) return failed;
    SettingsJournal journal;
    if (const std::string owner = UnfinishedOwner(path, &journal); !owner.empty()) {
        // Written only into its own instrument (its type and serial number
        // as the journal and the file name them), or where the operator
        // named whose it is.
        const bool named =
            args.Has("--restore-unfinished-to") && args.Get("--restore-unfinished-to") == journal.serialNumber;
        const int read = op.OPReadInfo();
        const std::string held = read >= 0 ? op.HeldSerialNumber() : std::string();
        const bool own = read >= 0 && !held.empty() && held == journal.serialNumber &&
                         SettingsFileValue(path, "sn") == journal.serialNumber &&
                         SettingsFileValue(path, "type") == journal.type;
        if (!named && !own) {
            op.OPDisconnect(false);
            return CliFail(port, kRunUnfinishedCancelled,
                           "the settings file " + path + " is the only copy of the settings of " + owner +
                               ", whose update did not finish, and the connected instrument " +
                               (held.empty() ? std::string("reports no serial number")
                                             : "is \"" + EscapeControls(held) + "\"") +
                               ": nothing was written; if they are its own, run again with --restore-unfinished-to '" +
                               EscapeControls(journal.serialNumber) + "'");
        }
        // The restore reads the file, not what was just read.
        op.SetSettingsLoaded(false);
        op.Logger() = LoggerSettings{};
        op.Settings() = InstrumentSettings{};
    }

    const int r = op.OPRestoreInfo(path.c_str(), newSn.empty() ? nullptr : newSn.c_str());
    op.OPDisconnect(true);
    if (r < 0 && r != kOPPartial) return CliFail(port, r, Explain(r, path, op, OriginOfSettings(op)));
    // A file that holds no setting (empty, or only its type line) wrote
    // nothing: that is no restore.
    if (r == 0) return CliFail(port, kResultMissingArgument, "the settings file " + path + " holds nothing to restore");
    if (CliJsonMode()) {
        CliJsonLine({{"action", "restore"}, {"port", port}, {"file", path}, {"kind", static_cast<int>(info.kind)},
                     {"name", info.name},
                     {"new_sn", CliJsonTextOrNull(newSn)},
                     {"partial", r == kOPPartial}});
    } else {
        std::printf("restored the settings of the %s from %s\n", EscapeControls(info.name).c_str(), path.c_str());
        if (!newSn.empty()) std::printf("new serial number: %s\n", EscapeControls(newSn).c_str());
    }
    if (r == kOPPartial) {
        std::fprintf(stderr, "warning %d: some settings could not be written back; check them on the instrument\n",
                     r);
        std::string damaged;
        for (const std::string& key : op.DamagedSettings())
            damaged += (damaged.empty() ? "" : ", ") + key;
        if (!damaged.empty())
            std::fprintf(stderr, "warning %d: damaged in the settings file, not written: %s\n", r, damaged.c_str());
        return kExitPartial;
    }
    return 0;
}

int List(const CliArgs& args)
{
    const std::string folder = SettingsArchiveFolder(args.Get("--file", DefaultSettingsFile()));
    const std::vector<ArchivedSettings> list = ListSettingsArchive(folder);
    if (CliJsonMode()) {
        // One object a copy; an empty archive prints nothing.
        for (const ArchivedSettings& item : list)
            CliJsonLine({{"file", item.path}, {"type", item.type},
                         {"sn", CliJsonTextOrNull(item.serialNumber)},
                         {"time", item.time}});
        return 0;
    }
    if (list.empty()) {
        std::printf("no settings saved in %s\n", folder.c_str());
        return 0;
    }
    std::printf("file\ttype\tserial number\ttime\n");
    for (const ArchivedSettings& item : list)
        std::printf("%s\t%s\t%s\t%s\n", EscapeControls(item.path).c_str(), EscapeControls(item.type).c_str(),
                    item.serialNumber.empty() ? "-" : EscapeControls(item.serialNumber).c_str(), item.time.c_str());
    return 0;
}

}  // namespace
