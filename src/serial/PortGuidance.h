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

// The processes other than this one and its own children that hold path
// open: another program that has the port, as the busy mark and the open
// of a port see it. A holder of another user whose descriptors /proc does
// not show stays unknown.
std::vector<PortHolder> OtherProcessesHolding(const std::string& path, const std::string& procRoot = "/proc");

// The holders as the operator reads them: "picocom (pid 812), cat (pid 9)".
std::string HolderNames(const std::vector<PortHolder>& holders);

// Whether a process named ModemManager runs.
bool ModemManagerRunning(const std::string& procRoot = "/proc");

// Whether a port name ("ttyACM0", "/dev/serial/by-id/usb-...") ends up at a
// ttyACM device once links are followed.
bool IsAcmPort(const std::string& portName);

// Advice on a port that could not be opened with code (minus a system error
// number, or kSerialPortBusy): for "permission denied", the group to join
// and that it takes a new login; for a busy port, the program holding it,
// or that it is one this user may not see. Empty when there is nothing
// better to say than the error itself.
std::string PortOpenAdvice(const std::string& portName, int code);

// The port a port list label names ("ttyUSB0 FTDI FT232R (busy)" names
// ttyUSB0; the label begins with the port's name and a blank): the label
// itself when it is a port there now, else its longest beginning up to a
// blank that is one, else its first word.
std::string PortOfLabel(const std::string& label);

// Advice on a port where nothing answered: a ttyACM port while ModemManager
// runs. Empty otherwise.
std::string NoAnswerAdvice(const std::string& portName);
