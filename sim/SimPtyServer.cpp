#include "SimPtyServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "SimInstrument.h"
#include "serial/PosixSerialPort.h"
#include "serial/Timing.h"

namespace {

constexpr int kClosedPollMs = 10;  // how often a closed port is looked at

// The line's clock, finer than MsTick: characters at 57600 baud take less
// than a fifth of a millisecond.
double SimLineNowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SimPtyServer::SimPtyServer(SimInstrument& sim) : sim_(sim) {}

SimPtyServer::~SimPtyServer()
{
    if (!linkPath_.empty()) {
        char target[4096];
        const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) ::unlink(linkPath_.c_str());
    }
    if (master_ >= 0) ::close(master_);
}

int SimPtyServer::Open()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return -errno;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return -errno;
    const char* name = ::ptsname(master_);
    if (!name) return -errno;
    slavePath_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Raw at 9600 until the host says otherwise; nothing is echoed.
    termios settings{};
    ::tcgetattr(master_, &settings);
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    ::tcsetattr(master_, TCSANOW, &settings);
    baud_ = 9600;
    // The master reports a hang-up only once a slave has been open and
    // closed again: open and close it once, so that "no hang-up" always
    // means the host holds the port.
    const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) ::close(slave);
    return 0;
}

int SimPtyServer::Link(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return -EEXIST;
    // The new link takes the old one's place in one step: a host that opens
    // the path meanwhile finds the one port or the other, never none.
    const std::string temporary = path + ".orvasim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(slavePath_.c_str(), temporary.c_str()) != 0) return -errno;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = -errno;
        ::unlink(temporary.c_str());
        return error;
    }
    linkPath_ = path;
    return 0;
}

void SimPtyServer::CheckBaud()
{
    termios settings{};
    if (::tcgetattr(master_, &settings) != 0) return;
    const int baud = PosixSerialPort::BaudOf(static_cast<unsigned>(::cfgetospeed(&settings)));
    if (baud == 0 || baud == baud_) return;
    baud_ = baud;
    if (hostOpen_) sim_.HostBaudChanged(baud);
}

void SimPtyServer::SetHostOpen(bool open)
{
    if (open == hostOpen_) return;
    hostOpen_ = open;
    if (open) {
        ++hostOpens_;
        sim_.HostOpened();
        sim_.HostBaudChanged(baud_);
    } else {
        // Whatever was on the wire is lost with the connection.
        fromHost_.Clear();
        toHost_.Clear();
        unwritten_.clear();
        sim_.HostClosed();
    }
}

void SimPtyServer::ReadHost()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            SetHostOpen(true);
            // The rate is looked at before the bytes are taken: a host that
            // changed it did so before it sent them. While earlier bytes are
            // still on their way, the instrument hears of a new rate only
            // once they have arrived.
            if (fromHost_.Empty()) CheckBaud();
            fromHost_.Put(std::string_view(buffer, static_cast<size_t>(n)), baud_, SimLineNowMs());
            continue;
        }
        if (n < 0 && errno == EIO) SetHostOpen(false);  // no slave open
        return;
    }
}

void SimPtyServer::FeedInstrument()
{
    const std::string arrived = fromHost_.TakeDue(SimLineNowMs());
    if (!arrived.empty()) sim_.Feed(arrived);
}

void SimPtyServer::WriteHost()
{
    const std::string fresh = sim_.TakeAll();
    if (!hostOpen_) return;  // nobody listens: it is lost
    toHost_.Put(fresh, baud_, SimLineNowMs());
    unwritten_ += toHost_.TakeDue(SimLineNowMs());
    if (unwritten_.empty()) return;
    const ssize_t n = ::write(master_, unwritten_.data(), unwritten_.size());
    if (n > 0) unwritten_.erase(0, static_cast<size_t>(n));
}

void SimPtyServer::Step(int maxWaitMs)
{
    // The wait ends when the instrument acts next or a character arrives at
    // either end, to the microsecond: a wait rounded up to whole
    // milliseconds would hold up every frame's answer.
    double wait = maxWaitMs;
    const double now = SimLineNowMs();
    if (const auto next = sim_.NextEventAt()) {
        // The instrument counts whole milliseconds: its next event falls due
        // when the next one begins, less what is gone of the current one.
        const double gone = static_cast<double>(CurrentClock().NowUs() % 1000) / 1000.0;
        wait = std::min(wait, static_cast<double>(static_cast<std::int32_t>(*next - MsTick())) - gone);
    }
    for (const SimLinePacer* line : {&fromHost_, &toHost_})
        if (const auto due = line->NextWakeAt()) wait = std::min(wait, *due - now);
    if (!unwritten_.empty()) wait = std::min(wait, 1.0);
    wait = std::max(wait, 0.0);

    const long long waitNs = hostOpen_ ? static_cast<long long>(wait * 1e6) : 0;
    const timespec timeout{static_cast<time_t>(waitNs / 1000000000LL), static_cast<long>(waitNs % 1000000000LL)};
    pollfd p{master_, POLLIN, 0};
    if (::ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR) return;
    if (p.revents & POLLIN) ReadHost();
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) {
        SetHostOpen(false);
        // A hang-up is reported at once and for as long as it lasts.
        ::usleep(static_cast<useconds_t>(std::min(static_cast<int>(wait), kClosedPollMs)) * 1000u);
    } else if (!(p.revents & POLLHUP)) {
        SetHostOpen(true);
    }
    if (fromHost_.Empty()) CheckBaud();
    FeedInstrument();
    sim_.Service();
    WriteHost();
    if (sim_.Model<SimCableModel>().unplugged) Replug();
}

void SimPtyServer::Replug()
{
    sim_.Model<SimCableModel>().unplugged = false;
    // The host's port goes dead (its reads and writes fail), and a new one
    // takes its place behind the link, as the stable name of a USB adapter
    // points to the adapter plugged in again.
    SetHostOpen(false);
    // The new port is behind the link before the old one goes away, so
    // that a host opening the link again always finds a port.
    const int old = master_;
    master_ = -1;
    if (Open() != 0) {
        ::close(old);
        return;
    }
    if (!linkPath_.empty()) Link(linkPath_);
    ::close(old);
    sim_.Trace("the cable is plugged in again: " + slavePath_);
}

void SimPtyServer::Run(const volatile std::sig_atomic_t& stop)
{
    while (!stop)
        Step(50);
}
