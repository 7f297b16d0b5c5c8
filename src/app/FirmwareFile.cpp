#include "app/FirmwareFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/AppPaths.h"
#include "app/Multipart.h"
#include "loader/OrvaBSLHost.h"
#include "base/OrvaResult.h"
#include "instrument/InstrumentKind.h"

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

void ParseFirmwareFileName(const char* path, FirmwareFileName* name)
{
    if (!name) return;
    std::memset(name, 0, sizeof *name);
    if (!path) path = "";

    // The name is what follows the last folder separator of either kind.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;

    std::snprintf(name->title, sizeof name->title, "%s", base);
    if (char* txt = std::strstr(name->title, ".txt")) *txt = '\0';
    const std::size_t titleLength = std::strlen(name->title);

    // The leading word names the kind.
    char word[kImageTitleMax + 1];
    std::size_t wordLength = std::strcspn(name->title, " -_");
    for (std::size_t i = 0; i < wordLength; ++i) {
        const char c = name->title[i];
        word[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    word[wordLength] = '\0';
    name->kind = FindKindByShortCode(word);

    // The version: the digits from the first blank or "-" on, at most 11.
    name->version = 0;
    const std::size_t from = std::strcspn(name->title, " -");
    std::int64_t version = 0;
    int digits = 0;
    for (std::size_t i = from; i < titleLength && digits < 11; ++i) {
        const char c = name->title[i];
        if (c < '0' || c > '9') continue;
        version = version * 10 + (c - '0');
        ++digits;
    }
    name->version = version > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(version);

    // "TX-1-74" reads "TX-1.74".
    if (char* dash = std::strrchr(name->title, '-')) {
        const std::size_t at = static_cast<std::size_t>(dash - name->title);
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (at > 0 && at + 1 < titleLength && isDigit(name->title[at - 1]) && isDigit(name->title[at + 1])) *dash = '.';
    }
}

int LoadFirmwareFile(OrvaBSLHost& host, const std::string& path)
{
    const int result = host.BSLLoadTIFile(path.c_str());
    if (result < 0) return result;
    FirmwareFileName name;
    ParseFirmwareFileName(path.c_str(), &name);
    host.NameImage(name.title, name.kind, name.version);
    return result;
}

InstrumentKind FirmwareKind(const OrvaBSLHost& host)
{
    return host.Kind() == UNKNOWN ? kBuildKind : host.Kind();
}

int OpenFirmwareFile(OrvaBSLHost& host, UpdaterState& state, const std::string& path, const std::string& caption,
                     Operator& op)
{
    const int result = LoadFirmwareFile(host, path);
    if (result < 0) {
        op.TellUser(FirmwareFileErrorText(result, caption, FileBaseName(path)), kFileErrorTitle, kMessageError);
        return result;
    }
    host.SetKind(FirmwareKind(host));
    state.firmwareFileName = FileBaseName(path);
    state.instrumentName = KindDisplayName(host.Kind());
    state.updaterFirmwareVersion = static_cast<std::uint32_t>(host.Version() < 0 ? 0 : host.Version());
    state.settingsFilePath = SettingsFilePathOf(state);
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
