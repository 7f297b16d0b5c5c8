#pragma once

// Where Linux users get stuck with a serial port, and what to tell them: the
// group that may open a port they are refused, the program that holds a port
// that is busy, and ModemManager, which probes every new ttyACM port for a
// modem and so garbles what an instrument says for the first seconds.
//
// Everything here is best effort: what cannot be found out yields an empty
// answer, never an error.

#include <string>
#include <sys/types.h>
#include <vector>

// The group owning the device node or file at path (stat), as a name; the
// number in decimal when the group database has no name; empty when stat
// fails. gid receives the number when given.
std::string DeviceGroupName(const std::string& path, gid_t* gid = nullptr);

// A process that has the file at path open.
struct PortHolder {
    int pid = 0;
    std::string name;  // the process's command name (/proc/PID/comm)
};

// The processes that hold path open, found by looking at every
// procRoot/PID/fd/* (the same file: same device and inode, the links
// followed). Processes whose descriptors we may not read are not seen.
std::vector<PortHolder> ProcessesHolding(const std::string& path, const std::string& procRoot = "/proc");

// Whether a process named ModemManager runs.
bool ModemManagerRunning(const std::string& procRoot = "/proc");

// Whether a port name ("ttyACM0", "/dev/serial/by-id/usb-...") ends up at a
// ttyACM device once links are followed.
bool IsAcmPort(const std::string& portName);

// Advice on a port that could not be opened with code (minus a system error
// number, or kSerialPortBusy): for "permission denied", the group to join
// and that it takes a new login; for a busy port, the program holding it.
// Empty when there is nothing better to say than the error itself.
std::string PortOpenAdvice(const std::string& portName, int code);

// Advice on a port where nothing answered: a ttyACM port while ModemManager
// runs. Empty otherwise.
std::string NoAnswerAdvice(const std::string& portName);
