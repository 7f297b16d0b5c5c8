#pragma once

// Tells the window when a serial adapter was plugged or unplugged, so that
// its port list refreshes itself: udev's monitor (PortHotplugMonitor) read
// by the event loop through a socket notifier. Without udev (a container)
// it stays silent, and the list is refreshed as before, when it is opened.

#include <QObject>
#include <functional>

#include "serial/PortHotplug.h"

class QSocketNotifier;

class PortListWatcher : public QObject {
public:
    explicit PortListWatcher(std::function<void()> changed, QObject* parent = nullptr);

    bool Listening() const { return monitor_.Started(); }
    // What an event does: the ports have changed.
    void Changed();

private:
    void Readable();

    PortHotplugMonitor monitor_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> changed_;
};
