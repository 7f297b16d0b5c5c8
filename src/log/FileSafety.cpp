/*
 * Opens, reads and replaces files with POSIX calls, refusing files of the wrong type and never
 * leaving a half-written file in place. Both openers pass their descriptor to Checked, which keeps
 * it only for a regular file (or a character device when appending). ReadAtMost reads with a size
 * cap. ReplaceFileWith writes to an unpredictable temporary name, syncs it, renames it over the
 * path and then syncs the folder. Failures come back as minus the errno value.
 */
#include "log/FileSafety.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int SystemError()
{
    // A failed call that left errno at 0 still gives a negative result (-EIO), so it can never be
    // read as success.
    return errno != 0 ? -errno : -EIO;
}

std::string FolderOf(const std::string& path)
{
    // "log" gives ".", "/log" gives "/" and "a/b/log" gives "a/b".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Takes an open descriptor only when it is a regular file (or, when
// devices are welcome, a character device); the O_NONBLOCK it was opened
// with served only the open and is cleared again.
OpenedFile Checked(int fd, bool devicesWelcome)
{
    OpenedFile opened;
    if (fd < 0) {
        opened.error = errno != 0 ? errno : EIO;
        return opened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        opened.error = errno != 0 ? errno : EIO;
        ::close(fd);
        return opened;
    }
    // The type is checked with fstat on the descriptor itself, so it is the type of the file that
    // was actually opened.
    const bool taken = S_ISREG(info.st_mode) || (devicesWelcome && S_ISCHR(info.st_mode));
    if (!taken) {
        ::close(fd);
        opened.notRegular = true;
        opened.mode = info.st_mode;
        return opened;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a peer; once it is cleared, later reads
    // and writes block as usual.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = fd;
    return opened;
}

// A name for a temporary file beside path that no one can predict: the
// process, the time to the nanosecond and a counter.
std::string TemporaryName(const std::string& path, unsigned attempt)
{
    static std::uint64_t counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The attempt number and the counter change the name even within the same nanosecond, so each
    // retry after EEXIST gets a new one.
    const std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_sec) * 1000000007ull) ^
                              (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                              (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull) ^
                              attempt;
    char suffix[32];
    // Sixteen hex digits are added after the path, so "a.txt" becomes "a.txt." followed by sixteen
    // hex digits and ".tmp".
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(mix));
    return path + suffix;
}

}  // namespace

const char* FileTypeWords(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string NotARegularFileMessage(const std::string& path, mode_t mode)
{
    return "\"" + path + "\" is " + FileTypeWords(mode) + ", not a regular file";
}

OpenedFile OpenRegularForReading(const std::string& path, bool followLinks)
{
    errno = 0;
    // Without followLinks, O_NOFOLLOW makes the open fail when the last part of the path is a
    // symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    return Checked(fd, false);
}

OpenedFile OpenForAppending(const std::string& path, bool followLinks)
{
    errno = 0;
    // A new file is created with mode 0600, and O_APPEND puts every write at the current end of
    // the file.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                              (followLinks ? 0 : O_NOFOLLOW),
                          0600);
    return Checked(fd, true);
}

int ReadAtMost(int fd, std::size_t limit, std::string* text)
{
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SystemError();
        }
        if (n == 0) return 1;
        // This assumes the text never holds more than limit bytes. For example, with limit 10 and
        // 6 bytes held, a read of 8 keeps 4 and returns 0 for a cut read; end of file returns 1.
        const std::size_t room = limit - text->size();
        if (static_cast<std::size_t>(n) > room) {
            text->append(buffer, room);
            return 0;
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

int ReplaceFileWith(const std::string& path, const std::string& bytes, const char** failedStep)
{
    const char* unused = nullptr;
    const char** step = failedStep ? failedStep : &unused;
    std::string temp;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW refuses any existing name, a link included. On EEXIST another name is
    // tried, up to 100 times; any other error stops at once.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryName(path, attempt);
        errno = 0;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *step = "create";
        return SystemError();
    }
    int result = 1;
    // write may take only part of the bytes, so the loop resumes at done; an interrupted write is
    // tried again.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *step = "write";
            result = SystemError();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename, so the path never names a file whose contents
    // are still unwritten.
    if (result > 0 && ::fsync(fd) != 0) {
        *step = "flush";
        result = SystemError();
    }
    // An error from close is reported as the flush step, because a delayed write error can show up
    // only at close.
    if (::close(fd) != 0 && result > 0) {
        *step = "flush";
        result = SystemError();
    }
    // rename swaps the path in one step; until then the file at the path is untouched.
    if (result > 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        *step = "rename";
        result = SystemError();
    }
    // On any failure the temporary file is removed and the path keeps its old contents.
    if (result < 0) {
        ::unlink(temp.c_str());
        return result;
    }
    // The rename lasts only once the folder itself is on the disk.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not change the result, since the rename has
    // already taken place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 1;
}

bool IsLinkInSharedFolder(const std::string& path, std::string* folder)
{
    struct stat link {};
    // lstat looks at the link itself; a path that is not a symbolic link, or cannot be examined,
    // gives false.
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    const std::string where = FolderOf(path);
    struct stat dir {};
    if (::stat(where.c_str(), &dir) != 0) return false;
    // The folder counts as shared when anyone may write to it (S_IWOTH), and folder is filled in
    // only in that case.
    const bool shared = (dir.st_mode & S_IWOTH) != 0;
    if (shared && folder) *folder = where;
    return shared;
}
