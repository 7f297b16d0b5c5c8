// Orva_protocol's settings file on disk: writing it for the kept kind and
// reading it back into the same fields.
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "instrument/Orva_protocol.h"
#include "instrument/SettingsFile.h"
#include "instrument/SettingsStorage.h"

namespace {

// Opening failures as the update run tells them apart.
int OpenFailure(int error)
{
    switch (error) {
        case ENOENT:
            return kFileNotFound;
        case EACCES:
        case EPERM:
            return kFileAccessDenied;
        case EBADF:
            return kFileBadHandle;
        default:
            return error != 0 ? -error : -EIO;
    }
}

}  // namespace

SettingsFileRecords Orva_protocol::FileRecords()
{
    return SettingsFileRecords{&logger_, &settings_, &userRecords_, &equationRecords_, &sensorFile_};
}

int Orva_protocol::WriteInfoFile(const char* path)
{
    if (!path || path[0] == '\0') return kResultMissingArgument;
    std::string bytes;
    try {
        bytes = FormatSettingsFile(kind_, FileRecords());
    } catch (const std::bad_alloc&) {
        return kResultNoMemory;
    }
    const char* step = nullptr;
    const int r = WriteFileReplacing(path, bytes, &step);
    if (r < 0) {
        if (std::string(step) == "create")
            Log(1, "WriteInfoFile got error %d trying to open settings file %s", -r, path);
        else
            Log(1, "WriteInfoFile got error %d trying to %s settings file %s", -r, step, path);
        return r;
    }
    lastFileBytes_ = std::move(bytes);
    return 1;
}

int Orva_protocol::ReadInfoFile(const char* path)
{
    if (!path || path[0] == '\0') return kResultMissingArgument;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return OpenFailure(errno);
    std::string text;
    int result = 1;
    try {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        if (std::ferror(file)) result = OpenFailure(errno);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    std::fclose(file);
    if (result < 0) return result;

    std::uint32_t loggerSelection = 0;
    result = ReadSettingsText(kind_, info_.version, text.c_str(), FileRecords(), &loggerSelection, log_);
    if (result > 0 && SettingsLayoutOf(kind_) == SettingsLayout::Logger) savedSelection_ = loggerSelection;
    return result;
}

int Orva_protocol::GetRecords_File(RecordList* list, int type, const char* text)
{
    return ReadRecordsFromText(list, type, text, log_);
}
