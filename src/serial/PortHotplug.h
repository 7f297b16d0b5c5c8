#pragma once

// Serial adapters plugged and unplugged, as udev announces them: a
// netlink monitor of the tty subsystem through libudev. Its descriptor is
// polled with the rest of a program's descriptors (a watch's children, the
// window's event loop); when it is readable, Take gives the events.

#include <string>
#include <vector>

struct udev;
struct udev_monitor;

struct PortHotplugEvent {
    bool added = false;   // "add"; otherwise "remove", or "change" when changed
    bool changed = false; // "change": the device is there and was changed
    std::string device;   // the device node: "/dev/ttyUSB0"
};

class PortHotplugMonitor {
public:
    PortHotplugMonitor() = default;
    ~PortHotplugMonitor();
    PortHotplugMonitor(const PortHotplugMonitor&) = delete;
    PortHotplugMonitor& operator=(const PortHotplugMonitor&) = delete;

    // Starts listening. False when udev cannot be had (a container without
    // udev): the caller then looks at the port list now and then instead.
    bool Start();
    bool Started() const { return monitor_ != nullptr; }
    // The descriptor to poll for reading; -1 when not started.
    int Fd() const;
    // The events received so far (never blocks); tty devices with a node only.
    std::vector<PortHotplugEvent> Take();

private:
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
};
