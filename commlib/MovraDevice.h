// Command channels of a controller: TCP or UDP socket, RS-232 port, PCI card. Plain POSIX
// descriptors (and a private thread for the serial port), so that any thread may use them
// under the exchange mutex without Qt thread-affinity rules.
#pragma once

#include "Movra.h"
#include "platform/ThreadSync.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PciDevice;
class QThread;

class MOVRA_EXPORT MovraDevice {
public:
    virtual ~MovraDevice() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    // Bytes taken (possibly fewer than asked, 0 when none fit yet), or -1 on failure.
    virtual long write(const char* data, long size) = 0;
    // Waits up to ms for written bytes to leave.
    virtual bool waitForBytesWritten(int /*ms*/) { return true; }
    // Waits up to ms (negative: without limit) for readable bytes.
    virtual bool waitForReadyRead(int ms) = 0;
    // Bytes read (0 when none is waiting), or -1 on failure; never blocks.
    virtual long read(char* data, long max) = 0;
    virtual bool reset() { return false; }
    // True once the peer has closed the channel (a TCP connection ended or reset): nothing
    // written or read on it can succeed any more.
    virtual bool closed() const { return false; }

    // Habits of the transport that an exchange leaves to its channel; by default none.
    // Before each chunk of a command line after the first (UDP: each datagram gets a moment,
    // the chunks of a firmware image a longer one).
    virtual void pauseBetweenChunks(bool /*firmware*/) {}
    // After a read that brought bytes while more of a reply is awaited (TCP: a newline makes the
    // controller send what it holds back). ms bounds the wait for the write.
    virtual void askForMore(int /*ms*/) {}
    // After a firmware image has gone out (PCI: the card is reset after settle_ms of quiet).
    virtual void afterFirmware(int /*settle_ms*/) {}
    // The controller echoes commands on this channel after a reset until told "EO0".
    virtual bool echoesAfterReset() const { return false; }

    // Where the controller's interrupts and "DR" data records come to this connection.
    enum class Delivery {
        None,        // nowhere: asking for them is refused
        Device,      // on the device itself, through readStatus() and readRecord()
        DataChannel, // on the unsolicited-data channel, to the handle that serves this connection
    };
    virtual Delivery interruptsAndRecords() const { return Delivery::None; }
    // The device's own status and record channels (Delivery::Device): one status byte, or one
    // record of size bytes, within timeout_ms (negative: without limit). False when none came.
    virtual bool readStatus(unsigned char* /*status*/, int /*timeout_ms*/) { return false; }
    virtual bool readRecord(unsigned char* /*buffer*/, int /*size*/, int /*timeout_ms*/) { return false; }
    // The controller serves this connection through one of its handles: identification asks
    // which ("WH", "MG_IH"), and every reset routes the unsolicited channels to it again.
    virtual bool servedByHandle() const { return false; }
    // The command that routes the controller's messages to this channel where no handle does;
    // empty: none is needed.
    virtual std::string messageRoute() const { return {}; }
    // Messages are polled (a short pause between reads) and each is read to the end of its
    // line; otherwise the channel's readiness is waited on and a message is what has come.
    virtual bool pollsMessages() const { return false; }
    // New firmware goes through the controller's monitor (Ctrl-O Ctrl-S, echo off, a guarded
    // line); otherwise through the running firmware's own download command.
    virtual bool firmwareThroughMonitor() const { return false; }
    // Each read brings one datagram: the answer to a settling marker comes in a datagram of its
    // own, possibly after the stream has settled, and is dropped whole.
    virtual bool readsDatagrams() const { return false; }
    // Commands the connection sends as it closes down, after the unsolicited channels' own.
    virtual std::vector<std::string> closeDownCommands() const { return {}; }
    // The controller is a bus card: its data record is laid out as the card's, and a "QR" that
    // brings nothing at all means firmware older than the query.
    virtual bool cardController() const { return false; }
    // A link too slow for data records (a serial line): their readers poll and pace themselves.
    virtual bool slowLink() const { return false; }
};

// Resolves an IPv4 address or host name; 0 when it cannot be resolved.
MOVRA_EXPORT uint32_t movraResolveIPv4(const std::string& host);

class MOVRA_EXPORT SocketDevice : public MovraDevice {
public:
    SocketDevice(bool udp, std::string host, int port);
    ~SocketDevice() override;

    bool open() override { return connectTo(500); }
    bool connectTo(int timeout_ms);
    void close() override;
    long write(const char* data, long size) override;
    bool waitForBytesWritten(int ms) override;
    bool waitForReadyRead(int ms) override;
    long read(char* data, long max) override;
    bool closed() const override { return m_eof; }
    void pauseBetweenChunks(bool firmware) override;
    void askForMore(int ms) override;
    Delivery interruptsAndRecords() const override { return Delivery::DataChannel; }
    bool servedByHandle() const override { return true; }
    bool readsDatagrams() const override { return m_udp; }
    // UDP: the handle the controller keeps for this connection is closed.
    std::vector<std::string> closeDownCommands() const override;

private:
    bool m_udp;
    std::string m_host;
    int m_port;
    int m_fd = -1;
    bool m_eof = false;       // the controller closed the TCP connection
    std::string m_pending;    // rest of a datagram longer than one read; TCP: bytes a wait took in
    int m_receiveWaitMs = -2; // the wait SO_RCVTIMEO holds for a TCP socket (-1: none)
};

// The RS-232 port. A "COMn" name maps to a device path: the environment variable
// MOVRA_SERIAL_<NAME> when set, else /dev/ttyS<n-1>. QSerialPort lives on a private thread;
// the exchange talks to it through two buffers.
class MOVRA_EXPORT SerialPort : public MovraDevice {
public:
    SerialPort(std::string portName, int baud);
    ~SerialPort() override;

    // A port's name: this and the port's number.
    static constexpr const char* namePrefix = "COM";

    static std::string devicePath(const std::string& portName);
    // The rate the port is opened with: 1200, 9600, 19200 or 38400 as asked, else 115200.
    static int effectiveBaud(int baud);

    bool open() override;
    void close() override;
    long write(const char* data, long size) override;
    bool waitForBytesWritten(int ms) override;
    bool waitForReadyRead(int ms) override;
    long read(char* data, long max) override;
    // True once the port has gone away (a USB adapter unplugged, the line's far end closed).
    bool closed() const override { return m_lost; }
    bool echoesAfterReset() const override { return true; }
    // No interrupts and no data records on this line; messages only when routed to it.
    std::string messageRoute() const override { return "CFS"; }
    bool pollsMessages() const override { return true; }
    bool firmwareThroughMonitor() const override { return true; }
    bool slowLink() const override { return true; }

private:
    void run(std::string path);

    std::string m_portName;
    int m_baud;
    std::unique_ptr<QThread> m_thread; // a QThread: QSerialPort wants an event dispatcher
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_in, m_out;
    bool m_stop = false;
    int m_state = 0; // 0 opening, 1 open, -1 failed
    std::atomic<bool> m_lost{false};
    ThreadEnd m_ended;
};

// The PCI card. Devices come from a factory that tests replace with a simulated card.
class MOVRA_EXPORT PCIController : public MovraDevice {
public:
    explicit PCIController(std::string deviceName);
    ~PCIController() override;

    // A card's name: this and the card's number.
    static constexpr const char* namePrefix = "MOVRAPCI";

    using Factory = std::function<std::unique_ptr<PciDevice>(const std::string& deviceName)>;
    static void setFactory(Factory factory); // empty: the character device

    bool open() override;
    void close() override;
    long write(const char* data, long size) override;
    bool waitForReadyRead(int ms) override;
    long read(char* data, long max) override;
    bool reset() override;
    bool readRecord(unsigned char* buffer, int size, int timeout_ms) override;
    bool readStatus(unsigned char* status, int timeout_ms) override;
    // True once the card's device has gone (removed, its driver unloaded).
    bool closed() const override;
    void afterFirmware(int settle_ms) override;
    bool echoesAfterReset() const override { return true; }
    // The card's own status and record channels.
    Delivery interruptsAndRecords() const override { return Delivery::Device; }
    bool pollsMessages() const override { return true; }
    bool firmwareThroughMonitor() const override { return true; }
    // Its records stop.
    std::vector<std::string> closeDownCommands() const override { return {"DR0"}; }
    bool cardController() const override { return true; }

private:
    std::string m_deviceName;
    std::unique_ptr<PciDevice> m_device;
};

// The unsolicited-data channel: a UDP socket aimed at the controller's data port. Datagrams
// from any other host are dropped.
class MOVRA_EXPORT DataSocket {
public:
    DataSocket() = default;
    ~DataSocket();
    DataSocket(const DataSocket&) = delete;
    DataSocket& operator=(const DataSocket&) = delete;

    bool connectTo(const std::string& host, int port, int bindPort);
    bool isConnected() const { return m_fd >= 0; }
    int localPort() const;
    long write(const char* data, long size);
    bool waitForReadyRead(int ms);
    // Every pending datagram from the controller, in order, joined.
    std::string readAll();
    // Ends a waitForReadyRead of another thread at once (the reader thread's stop).
    void wake();
    void close();

private:
    int m_fd = -1;
    int m_wake = -1;     // eventfd
    uint32_t m_peer = 0; // network byte order
    int m_port = 0;
};
