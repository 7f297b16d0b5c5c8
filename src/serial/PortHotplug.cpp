#include "serial/PortHotplug.h"

#include <cstring>
#include <libudev.h>

PortHotplugMonitor::~PortHotplugMonitor()
{
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

bool PortHotplugMonitor::Start()
{
    if (monitor_) return true;
    udev_ = udev_new();
    if (!udev_) return false;
    // "udev": the events after udev's rules ran, so the node and its
    // permissions are there when the event comes.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0)
        return true;
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    udev_unref(udev_);
    udev_ = nullptr;
    return false;
}

int PortHotplugMonitor::Fd() const
{
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

std::vector<PortHotplugEvent> PortHotplugMonitor::Take()
{
    std::vector<PortHotplugEvent> events;
    if (!monitor_) return events;
    // The monitor's socket does not block: receive_device answers null when
    // nothing is left.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action && node &&
            (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 || std::strcmp(action, "change") == 0))
            events.push_back({std::strcmp(action, "add") == 0, std::strcmp(action, "change") == 0, node});
        udev_device_unref(device);
    }
    return events;
}
