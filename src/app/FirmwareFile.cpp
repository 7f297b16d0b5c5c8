#include "app/FirmwareFile.h"

#include "app/AppPaths.h"
#include "app/Multipart.h"
#include "loader/OrvaBSLHost.h"
#include "log/OrvaResult.h"

std::string FirmwareFileErrorText(int result, const std::string& caption, const std::string& fileName)
{
    if (result == kImageNotTIText)
        return "The file \"" + fileName + "\" is not a valid firmware file.\n" +
               "Please choose a new firmware file to open.";
    if (result == kResultNoMemory)
        return "The " + caption + " ran out of memory opening \"" + fileName + "\".\n" +
               "Please restart this application and try again.";
    return "The " + caption + " could not opening \"" + fileName + "\".\n" + "Please try again.\nError " +
           std::to_string(result);
}

int OpenFirmwareFile(OrvaBSLHost& host, UpdaterState& state, const std::string& path, const std::string& caption,
                     Operator& op)
{
    const int result = host.BSLLoadTIFile(path.c_str());
    if (result < 0) {
        op.TellUser(FirmwareFileErrorText(result, caption, FileBaseName(path)), kFileErrorTitle, kMessageError);
        return result;
    }
    if (host.Kind() == UNKNOWN) host.SetKind(TALLIX);
    state.firmwareKind = host.Kind();
    state.instrumentName = KindDisplayName(host.Kind());
    state.updaterFirmwareVersion = static_cast<std::uint32_t>(host.Version() < 0 ? 0 : host.Version());
    state.settingsFilePath = SettingsFilePathFor(state.appDataFolder, state.instrumentName);
    state.progress.step = 1;
    state.progress.share = ProgressShareFor(host.ImageLength());
    op.PlayBeep(MessageBeep::Asterisk);
    return result;
}

int DumpFirmwareImage(OrvaBSLHost& host, const std::string& path, Operator& op)
{
    const int result = host.BSLWriteTIFile(path.c_str());
    if (result < 0) op.TellUser("Error saving firmware image: " + std::to_string(result), "Error", kMessageWarning);
    return result;
}
