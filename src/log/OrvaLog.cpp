/*
 * Writes the updater's log one line per call. LogMessage passes its arguments to LogMessageV,
 * which filters by level, builds the dated line, shows it to the echo handler and appends it
 * through OpenForAppending; a failure goes to the write-failure handler. GetLogSize and TrimLog
 * open the same path with OpenRegularForReading, and TrimLog swaps in the shortened log with
 * ReplaceFileWith. Each call opens and closes the file itself, so no descriptor is held between
 * calls.
 */
#include "log/OrvaLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "log/FileSafety.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

OrvaLog::OrvaLog(const char* path, unsigned threshold)
    : path_(path ? path : "error.txt"), threshold_(IsValidThreshold(threshold) ? threshold : 1)
{
}

OrvaLog::~OrvaLog() = default;

bool OrvaLog::IsValidThreshold(unsigned threshold)
{
    // With threshold 0, only messages of level 0 pass the filter in LogMessageV.
    return threshold == 0 || threshold == 1 || threshold == 10 || threshold == 30 || threshold == 40;
}

bool OrvaLog::SetLogLevel(unsigned threshold)
{
    if (!IsValidThreshold(threshold)) return false;
    threshold_ = threshold;
    return true;
}

std::string OrvaLog::FormatDate(const std::tm& local)
{
    char text[64];
    // A tm_mon outside 0 to 11 is shown as "Jan" rather than reading past the table. The hour is
    // not padded: hour 9, minute 7, second 3 give "9:07:03".
    const int month = (local.tm_mon >= 0 && local.tm_mon < 12) ? local.tm_mon : 0;
    std::snprintf(text, sizeof text, "%d %s %d %d:%02d:%02d", local.tm_mday, kMonths[month],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

int OrvaLog::LogMessage(unsigned level, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = LogMessageV(level, tag, format, args);
    va_end(args);
    return written;
}

int OrvaLog::LogMessageV(unsigned level, const char* tag, const char* format, va_list args)
{
    // A level above the threshold is dropped. With threshold 10, a level 30 message returns 0 and
    // touches nothing.
    if (threshold_ < level) return 0;

    const std::time_t now = timeSource_ ? timeSource_() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = FormatDate(local) + " - " + (tag ? tag : "") + ": ";
    if (format) {
        va_list copy;
        // The first pass formats from a copy, because vsnprintf consumes the list and args is
        // needed again for a second pass.
        va_copy(copy, args);
        char small[512];
        const int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        // n is the full length the text needs. Up to 511 characters fit the stack buffer; a longer
        // text is formatted again into n + 1 bytes. A negative or zero n adds nothing after the
        // tag.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof small) {
            line.append(small, static_cast<std::size_t>(n));
        } else if (n > 0) {
            std::vector<char> big(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(big.data(), big.size(), format, args);
            line.append(big.data(), static_cast<std::size_t>(n));
        }
    }
    // The echo gets the line before "\r\n" is added, and gets it even when the file write below
    // fails.
    if (echo_ && level <= echoThreshold_) echo_(line);
    line += "\r\n";

    const OpenedFile file = OpenForAppending(path_, followLinks_);
    if (!file.Ok()) {
        // Something other than a file where the log should be (a FIFO, a
        // folder) is refused without waiting on it.
        WriteFailed(file.notRegular ? (S_ISDIR(file.mode) ? EISDIR : EINVAL) : file.error);
        return 0;
    }
    int error = 0;
    // A short write continues from done and EINTR retries. Any other error stops the loop with
    // that errno, or with EIO when errno is zero.
    for (std::size_t done = 0; done < line.size() && error == 0;) {
        const ssize_t n = ::write(file.fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno != EINTR) error = errno != 0 ? errno : EIO;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failed close counts as a write failure unless a write error is already recorded.
    if (::close(file.fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        WriteFailed(error);
        return 0;
    }
    return static_cast<int>(line.size());
}

void OrvaLog::WriteFailed(int error) const
{
    if (writeFailure_) writeFailure_(path_, error != 0 ? error : EIO);
}

int OrvaLog::GetLogSize()
{
    const OpenedFile file = OpenRegularForReading(path_, followLinks_);
    // Something other than a regular file gives -EINVAL. Other open failures give the negated
    // errno, such as -ELOOP for a link when links are not followed.
    if (!file.Ok()) return file.notRegular ? -EINVAL : -file.error;
    struct stat info {};
    const int got = ::fstat(file.fd, &info);
    ::close(file.fd);
    if (got != 0) return -EIO;
    return static_cast<int>(info.st_size);
}

bool OrvaLog::TrimLog(unsigned maxBytes)
{
    const OpenedFile file = OpenRegularForReading(path_, followLinks_);
    if (!file.Ok()) return false;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        ::close(file.fd);
        return false;
    }
    // A file shorter than maxBytes is left as it is and counts as success.
    if (static_cast<unsigned long long>(info.st_size) < maxBytes) {
        ::close(file.fd);
        return true;
    }
    // The kept tail starts after the first line feed of the last maxBytes.
    std::string tail;
    int read = -1;
    try {
        // With maxBytes 100 and a 250-byte log, the read starts at byte 150 and takes the last 100
        // bytes. An exception while reading counts as a failed read.
        if (::lseek(file.fd, info.st_size - static_cast<off_t>(maxBytes), SEEK_SET) >= 0)
            read = ReadAtMost(file.fd, maxBytes, &tail);
    } catch (...) {
        read = -1;
    }
    ::close(file.fd);
    if (read < 0) return false;
    const std::size_t feed = tail.find('\n');
    // When those bytes hold no line feed, the tail is empty and the log becomes an empty file.
    tail.erase(0, feed == std::string::npos ? tail.size() : feed + 1);

    // The trimmed log replaces the old one by a rename from a temporary file
    // of a name nobody can plant anything under; at every moment either the
    // old log or the trimmed one is in place. When the operator chose a log
    // that is a link, the file it leads to is the one trimmed.
    std::string target = path_;
    if (followLinks_) {
        // realpath resolves every link in the path. When it fails, path_ itself is replaced.
        char* real = ::realpath(path_.c_str(), nullptr);
        if (real) {
            target = real;
            std::free(real);
        }
    }
    return ReplaceFileWith(target, tail) > 0;
}
