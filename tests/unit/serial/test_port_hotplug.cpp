// The hotplug monitor against umockdev's made-up device tree: the "add" and
// "remove" uevents of a serial adapter reach it as the kernel's and udev's
// would, and other subsystems' do not. Runs under umockdev-wrapper (its
// preload library stands in for sysfs, /dev and the uevent socket).
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <umockdev.h>
#include <vector>

#include "serial/PortHotplug.h"

namespace {

// The events that come within a few seconds (a guard against a hang; they
// come at once).
std::vector<PortHotplugEvent> Receive(PortHotplugMonitor& monitor, std::size_t wanted)
{
    std::vector<PortHotplugEvent> events;
    for (int round = 0; round < 50 && events.size() < wanted; ++round) {
        pollfd p{monitor.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        for (const PortHotplugEvent& event : monitor.Take()) events.push_back(event);
    }
    return events;
}

TEST(PortHotplug, AnAdapterPluggedAndUnpluggedIsAnAddAndARemoveOfItsNode)
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    PortHotplugMonitor monitor;
    ASSERT_TRUE(monitor.Start());
    ASSERT_GE(monitor.Fd(), 0);

    // Adding a device sends its "add" uevent.
    gchar* other = umockdev_testbed_add_device(testbed, "input", "event7", nullptr, nullptr, "DEVNAME",
                                               "/dev/input/event7", nullptr);
    gchar* adapter = umockdev_testbed_add_device(testbed, "tty", "ttyUSB7", nullptr, nullptr, "DEVNAME",
                                                 "/dev/ttyUSB7", nullptr);
    std::vector<PortHotplugEvent> events = Receive(monitor, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].added);
    EXPECT_EQ(events[0].device, "/dev/ttyUSB7");

    umockdev_testbed_uevent(testbed, adapter, "remove");
    events = Receive(monitor, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].added);
    EXPECT_EQ(events[0].device, "/dev/ttyUSB7");

    // A change of the adapter is told as a change, no plug (the watch looks
    // at a quiet port again then), and another subsystem is none of its
    // business: the next events are the change and the adapter plugged
    // again.
    umockdev_testbed_uevent(testbed, adapter, "change");
    umockdev_testbed_uevent(testbed, other, "remove");
    umockdev_testbed_uevent(testbed, adapter, "add");
    events = Receive(monitor, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].added);
    EXPECT_TRUE(events[0].changed);
    EXPECT_EQ(events[0].device, "/dev/ttyUSB7");
    EXPECT_TRUE(events[1].added);
    EXPECT_FALSE(events[1].changed);
    EXPECT_EQ(events[1].device, "/dev/ttyUSB7");

    g_free(adapter);
    g_free(other);
    g_object_unref(testbed);
}

}  // namespace
