#include "loader/OrvaBSLHost.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "log/FileSafety.h"
#include "log/OrvaLog.h"
#include "serial/Timing.h"

namespace {

int ElapsedMs(std::uint32_t start)
{
    return static_cast<int>(MsTick() - start);
}

int ErrnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Writes the dump of a compact image text and its vectors.
bool WriteDump(std::FILE* file, const char* text, std::uint32_t length, const VectorTable& vectors)
{
    constexpr int kLineDigits = 32;
    int column = 0;
    for (std::uint32_t i = 0; i < length;) {
        if (text[i] == '@') {
            const std::uint32_t marker = length - i < 6 ? length - i : 6;
            std::fwrite(text + i, 1, marker, file);
            std::fputc('\n', file);
            column = 0;
            i += marker;
            continue;
        }
        std::fputc(text[i], file);
        ++i;
        if (++column == kLineDigits) {
            std::fputc('\n', file);
            column = 0;
        }
    }
    std::fprintf(file, "\n@%X\n", 0xFFE0u);
    std::fprintf(file, "%04X%04X%04X%04X%04X%04X%04X%04X\n%04X%04X%04X%04X%04X%04X%04X%04X\n", vectors[0], vectors[1],
                 vectors[2], vectors[3], vectors[4], vectors[5], vectors[6], vectors[7], vectors[8], vectors[9],
                 vectors[10], vectors[11], vectors[12], vectors[13], vectors[14], vectors[15]);
    return std::ferror(file) == 0;
}

}  // namespace

OrvaBSLHost::OrvaBSLHost(OrvaLog* log) : OrvaBSLHost(log, kBuiltInImage) {}

OrvaBSLHost::OrvaBSLHost(OrvaLog* log, const BuiltInImage& builtIn) : OrvaSerial(log)
{
    commandBuffer_.reset(new (std::nothrow) char[kCommandBufferSize]());
    chunkBuffer_.reset(new (std::nothrow) char[kCommandBufferSize]());
    if (!commandBuffer_ || !chunkBuffer_) status_ = kResultNoMemory;

    std::snprintf(title_, sizeof title_, "%s", builtIn.title ? builtIn.title : "");
    kind_ = static_cast<InstrumentKind>(builtIn.kind);
    version_ = builtIn.version;
    for (int i = 0; i < kVectorCount; ++i)
        vectors_[i] = builtIn.vectors[i];

    // The text is copied as far as it really goes, and measured while copied.
    const std::size_t length = builtIn.text ? strnlen(builtIn.text, builtIn.textStorage) : 0;
    std::uint64_t sum = 0;
    imageText_.reset(new (std::nothrow) char[length + 1]());
    if (imageText_) {
        for (std::size_t i = 0; i < length; ++i) {
            imageText_[i] = builtIn.text[i];
            sum += static_cast<unsigned char>(builtIn.text[i]);
        }
        imageLength_ = static_cast<std::uint32_t>(length);
    } else {
        status_ = kResultNoMemory;
    }
    if (length != kBuiltInImageTextLength || sum != kBuiltInImageTextSum) status_ = kImageBuiltInDamaged;
}

OrvaBSLHost::~OrvaBSLHost() = default;

void OrvaBSLHost::Note(unsigned level, const char* format, ...) const
{
    OrvaLog* log = Log();
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->LogMessageV(level, kLogTag, format, args);
    va_end(args);
}

int OrvaBSLHost::BSLLoadTIFile(const char* path)
{
    if (!path) return kResultMissingArgument;
    const std::uint32_t start = MsTick();
    // Opened without waiting and only as a regular file: a FIFO would block
    // for ever and a device would read without end.
    const OpenedFile opened = OpenRegularForReading(path);
    std::FILE* file = opened.Ok() ? ::fdopen(opened.fd, "rb") : nullptr;
    if (opened.Ok() && !file) ::close(opened.fd);
    struct stat info;
    int openError = 0;
    if (opened.notRegular) {
        openError = S_ISDIR(opened.mode) ? EISDIR : EINVAL;
    } else if (!opened.Ok()) {
        openError = opened.error != 0 ? opened.error : ENOENT;
    } else if (!file) {
        openError = ErrnoOr(EIO);
    } else if (::fstat(fileno(file), &info) != 0) {
        openError = ErrnoOr(EIO);
    }
    if (openError != 0) {
        if (file) std::fclose(file);
        Note(1, "BSLLoadTIFile got error %d trying to open datafile %s", openError, path);
        return -openError;
    }

    // Larger than any firmware file can be: refused before a byte is read,
    // so that a huge (or sparse) file never fills the memory.
    if (info.st_size > kImageFileMaxBytes) {
        std::fclose(file);
        Note(1, "BSLLoadTIFile refused %s: %lld bytes, more than a firmware file can hold", path,
             static_cast<long long>(info.st_size));
        return -EFBIG;
    }
    const std::size_t size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    std::unique_ptr<char[]> content(size < SIZE_MAX ? new (std::nothrow) char[size + 1] : nullptr);
    if (!content) {
        std::fclose(file);
        return kResultNoMemory;
    }
    errno = 0;
    const std::size_t got = std::fread(content.get(), 1, size, file);
    const bool readFailed = std::ferror(file) != 0;
    const int readError = ErrnoOr(EIO);
    std::fclose(file);
    if (readFailed) {
        Note(1, "BSLLoadTIFile got error %d trying to read datafile %s", readError, path);
        return -readError;
    }
    content[got] = '\0';

    TITextImage image;
    TITextFault fault = TITextFault::kNone;
    const int result = ParseTIText(content.get(), got, &image, &fault);
    content.reset();
    if (result < 0) {
        if (fault == TITextFault::kNotTIText) return result;  // not TI-Text at all: nothing to report
        if (result == kImageNotTIText)
            Note(10, "BSLLoadTIFile: file %s is not a valid TI-Text file (%d ms)", path, ElapsedMs(start));
        else
            Note(1, "BSLLoadTIFile failed with error %d (%d ms)", result, ElapsedMs(start));
        return result;
    }

    // Installing the new image releases the one held before. Its title,
    // kind and version are the application's to give (NameImage): they are
    // read from the file's name, not from the image.
    imageText_ = std::move(image.text);
    imageLength_ = image.length;
    vectors_ = image.vectors;
    loadedFromFile_ = true;
    std::memset(title_, 0, sizeof title_);
    kind_ = UNKNOWN;
    version_ = 0;
    Note(10, "BSLLoadTIFile loaded file %s (%d ms)", path, ElapsedMs(start));
    return 1;
}

void OrvaBSLHost::NameImage(const char* title, InstrumentKind kind, std::int32_t version)
{
    std::snprintf(title_, sizeof title_, "%s", title ? title : "");
    kind_ = kind;
    version_ = version;
}

int OrvaBSLHost::BSLWriteTIFile(const char* path)
{
    if (!path) return kResultMissingArgument;
    const std::uint32_t start = MsTick();

    // The dump is written to a temporary file beside its place and renamed
    // over it only once complete, so a dump that fails (a full disk) leaves
    // the file that was there as it was. A path that names something other
    // than a regular file (a device such as /dev/null) is written in place:
    // renaming over it would replace the device itself. Through a symbolic
    // link, the file it points to is replaced and the link stays.
    std::string target = path;
    struct stat link {};
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(path, nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    const bool inPlace = exists && !S_ISREG(old.st_mode);

    std::string temp;
    std::FILE* file = nullptr;
    errno = 0;
    if (inPlace) {
        file = std::fopen(path, "wb");
    } else {
        static unsigned counter = 0;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp = target + ".dump-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        // The dump takes the place, and so the permissions, of the old file.
        if (fd >= 0 && exists) ::fchmod(fd, old.st_mode & 07777);
        if (fd >= 0) {
            file = ::fdopen(fd, "wb");
            if (!file) {
                const int error = errno;
                ::close(fd);
                errno = error;
            }
        }
        if (!file && fd >= 0) ::unlink(temp.c_str());
    }
    if (!file) {
        const int error = ErrnoOr(ENOENT);
        Note(1, "BSLWriteTIFile got error %d trying to open datafile %s", error, path);
        return -error;
    }

    errno = 0;
    const bool written = WriteDump(file, ImageText(), imageLength_, vectors_);
    int error = written ? 0 : ErrnoOr(EIO);
    if (error == 0 && std::fflush(file) != 0) error = ErrnoOr(EIO);
    // Renamed into place, the dump must be on the disk, not only in its cache.
    if (error == 0 && !inPlace && ::fsync(fileno(file)) != 0) error = ErrnoOr(EIO);
    if (std::fclose(file) != 0 && error == 0) error = ErrnoOr(EIO);
    if (error == 0 && !inPlace && std::rename(temp.c_str(), target.c_str()) != 0) error = ErrnoOr(EIO);
    if (error != 0) {
        // A full disk must not pass for a dump, nor cost the old one.
        if (!inPlace) ::unlink(temp.c_str());
        Note(1, "BSLWriteTIFile got error %d trying to write datafile %s", error, path);
        return -error;
    }
    Note(10, "BSLWriteTIFile wrote file %s (%d ms)", path, ElapsedMs(start));
    return 1;
}
