/*
 * Holds an exclusive, non-blocking flock on "<settings path>.lock" so that two runs do not use the
 * same settings file at once. The holder writes its pid and port into the file, so a refused run
 * can name who holds it. The object owns the descriptor and can be moved, and Release leaves the
 * file in place but empties it.
 */
#include "app/SettingsLock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr std::size_t kHolderMax = 4096 + 64;

// The lock file's text: "pid=1234\nport=/dev/ttyUSB0\n".
std::string HolderOf(int fd)
{
    char buffer[kHolderMax + 1] = {};
    const ssize_t got = ::pread(fd, buffer, kHolderMax, 0);
    if (got <= 0) return {};
    const std::string text(buffer, static_cast<std::size_t>(got));
    auto value = [&](const char* key) -> std::string {
        const std::string prefix = std::string(key) + "=";
        const std::size_t at = text.find(prefix);
        // A key counts only at the start of the text or of a line, so "xpid=" does not match
        // "pid".
        if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return {};
        const std::size_t end = text.find('\n', at);
        return text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
    };
    const std::string pid = value("pid");
    // Without a pid the holder is unknown, as with an empty file left by Release.
    if (pid.empty()) return {};
    const std::string port = value("port");
    return "process " + pid + (port.empty() ? std::string() : " on " + port);
}

}  // namespace

std::string SettingsLockPath(const std::string& settingsPath)
{
    return settingsPath + kLockSuffix;
}

SettingsFileLock::SettingsFileLock(SettingsFileLock&& other) noexcept
    : fd_(other.fd_), settingsPath_(std::move(other.settingsPath_)), holder_(std::move(other.holder_))
{
    // The source is left at -1 so that its Release and destruction do nothing.
    other.fd_ = -1;
}

SettingsFileLock& SettingsFileLock::operator=(SettingsFileLock&& other) noexcept
{
    if (this != &other) {
        // The lock already held is given up before the other's lock is taken over.
        Release();
        fd_ = other.fd_;
        settingsPath_ = std::move(other.settingsPath_);
        holder_ = std::move(other.holder_);
        other.fd_ = -1;
    }
    return *this;
}

int SettingsFileLock::Acquire(const std::string& settingsPath, const std::string& port)
{
    // Acquiring the same path again while it is held returns 1 without reopening the file.
    if (fd_ >= 0 && settingsPath == settingsPath_) return 1;
    Release();
    holder_.clear();
    // Never through a link, never a FIFO: the lock file is a plain file of
    // this user's, made if need be.
    const int fd = ::open(SettingsLockPath(settingsPath).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    // LOCK_NB refuses at once instead of waiting. On EWOULDBLOCK the holder's text is read so the
    // refusal can name it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) holder_ = HolderOf(fd);
        ::close(fd);
        return error == EWOULDBLOCK ? kHeldElsewhere : -error;
    }
    const std::string text = "pid=" + std::to_string(static_cast<long>(::getpid())) + "\nport=" + port + "\n";
    // The text is rewritten only after the lock is won, so it never overwrites a live holder's
    // text. Whether the write succeeds does not change the result.
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
        (void)ignored;
    }
    fd_ = fd;
    settingsPath_ = settingsPath;
    return 1;
}

void SettingsFileLock::Release()
{
    if (fd_ < 0) return;
    // The file stays: removing it could let a second run lock a new file
    // while a third still holds the old one.
    if (::ftruncate(fd_, 0) != 0) {
    }
    ::close(fd_);
    fd_ = -1;
    settingsPath_.clear();
}
