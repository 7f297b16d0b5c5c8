#pragma once

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

// The operating system's side of a serial port, as the serial channel
// (OrvaSerial) uses it. Every call returns 0 or a count on success and the
// negated errno on failure; nothing throws. PosixSerialPort is the real one;
// tests and the in-process simulator supply others through a provider.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the device at path for reading and writing, exclusively: a port
    // that somebody else holds fails with -EBUSY or -EWOULDBLOCK, or with
    // kSerialPortBusy when another process has it open without a lock.
    virtual int Open(const std::string& path) = 0;

    // Which step of Configure failed, for the caller's message.
    enum class ConfigureStep { None, ReadSettings, ApplySettings };

    // 8 data bits, no parity, one stop bit, raw (no character processing, no
    // flow control, modem lines ignored), at baud; DTR and RTS raised where
    // the device has them (a pseudo-terminal has none: not an error).
    virtual int Configure(int baud, ConfigureStep* failedStep) = 0;

    // Changes only the baud rate of an open port.
    virtual int SetBaud(int baud) = 0;

    // Reads what has arrived, at most capacity bytes. Waits for the first
    // byte when nothing is there, and gives up with 0 after at most 100 ms.
    virtual int Read(void* buffer, unsigned capacity) = 0;

    // Writes count bytes; may write fewer when the port does not take them
    // within 100 ms plus 10 ms per byte. Returns the number written.
    virtual int Write(const void* bytes, unsigned count) = 0;

    // Discards everything received and not yet read.
    virtual int PurgeInput() = 0;

    // Raises or drops DTR.
    virtual int SetDtr(bool on) = 0;

    // Gives the port up (and its exclusivity). Returns 0 or -errno.
    virtual int Close() = 0;

    // A number for the log: the descriptor, -1 when there is none.
    virtual int Handle() const = 0;

    // Whether the serial driver knows a UART behind the open port (its
    // TIOCGSERIAL type): 1 yes, 0 no (type unknown: the kernel keeps the
    // device node, but found no UART there), negative when the driver
    // cannot tell (USB adapters without the call, pseudo-terminals).
    virtual int UartPresent() { return -ENOTTY; }

    // The driver's serial flags of the open port (TIOCGSERIAL's flags, the
    // ASYNC_* bits), and setting them (TIOCSSERIAL, the other fields as the
    // driver has them). 0 or -errno; drivers without the calls answer
    // -ENOTTY or -EINVAL (pseudo-terminals, some USB adapters).
    virtual int GetSerialFlags(int* flags)
    {
        (void)flags;
        return -ENOTTY;
    }
    virtual int SetSerialFlags(int flags)
    {
        (void)flags;
        return -ENOTTY;
    }
};

// Creates the SerialPort for a port name (such as "ttyUSB0" or "/tmp/x").
class SerialPortProvider {
public:
    virtual ~SerialPortProvider() = default;
    virtual std::unique_ptr<SerialPort> Create(const std::string& portName) = 0;
};

// The longest port name taken anywhere: any path the system takes
// (PATH_MAX with its NUL), so that a stable name under /dev/serial/by-id or a
// link of the operator's own is taken wherever a port is named. The port
// list, the device protocol's connect record and the channel all hold this
// many characters. A longer name is refused, never cut: cut, it would name
// another port.
constexpr unsigned kPortNameMax = PATH_MAX - 1;

// The device path of a port name: a name without "/" lives in /dev.
std::string SerialDevicePath(const std::string& portName);

// The provider in force; by default one that makes PosixSerialPort. Set
// returns the previous provider; null restores the default.
SerialPortProvider* SetSerialPortProvider(SerialPortProvider* provider);
SerialPortProvider& CurrentSerialPortProvider();

// Installs a provider for the lifetime of a scope.
class ScopedSerialPortProvider {
public:
    explicit ScopedSerialPortProvider(SerialPortProvider* provider) : previous_(SetSerialPortProvider(provider)) {}
    ~ScopedSerialPortProvider() { SetSerialPortProvider(previous_); }
    ScopedSerialPortProvider(const ScopedSerialPortProvider&) = delete;
    ScopedSerialPortProvider& operator=(const ScopedSerialPortProvider&) = delete;

private:
    SerialPortProvider* previous_;
};
