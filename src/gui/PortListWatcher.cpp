#include "gui/PortListWatcher.h"

#include <QSocketNotifier>

PortListWatcher::PortListWatcher(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed))
{
    if (!monitor_.Start()) return;
    notifier_ = new QSocketNotifier(monitor_.Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Readable(); });
}

void PortListWatcher::Readable()
{
    // Several events may come for one adapter (the USB device, its
    // interface, the tty): one refresh for all that are there.
    if (!monitor_.Take().empty()) Changed();
}

void PortListWatcher::Changed()
{
    if (changed_) changed_();
}
