#pragma once

#include <string>

// A run's hold on a settings file and its journal, from its first look at
// them until it ends: an advisory flock on a lock file beside them (the
// settings file's path + ".lock"; the settings file itself is replaced by
// rename, which would lose a lock taken on it). The lock file holds the
// holder's process id and port, so that a second run can say who holds it.
// The kernel releases the lock when its process ends, however it ends.
class SettingsFileLock {
public:
    SettingsFileLock() = default;
    ~SettingsFileLock() { Release(); }
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;
    SettingsFileLock(SettingsFileLock&& other) noexcept;
    SettingsFileLock& operator=(SettingsFileLock&& other) noexcept;

    // Takes the lock of the settings file at settingsPath without waiting.
    // 1 when this process holds it now (or held it already); kHeldElsewhere
    // when another process holds it (Holder() then says which, when it
    // could be read); minus the system error number when the lock file
    // cannot be opened (a folder that may not be written).
    int Acquire(const std::string& settingsPath, const std::string& port);
    void Release();
    bool Held() const { return fd_ >= 0; }
    const std::string& Path() const { return settingsPath_; }
    // Who holds the lock another process has: "process 1234 on /dev/ttyUSB0";
    // empty when it could not be read.
    const std::string& Holder() const { return holder_; }

    static constexpr int kHeldElsewhere = 0;

private:
    int fd_ = -1;
    std::string settingsPath_;
    std::string holder_;
};

// The lock file of a settings file.
std::string SettingsLockPath(const std::string& settingsPath);
