// Public interface of the controller communication library.
// One Movra object per open controller; errors are thrown by value as ErrorMessage texts.
// One call also throws a QString: programDownload, with the 7062 text "Unable to identify
// controller" when the controller names no model or no program limits. Every other failure of
// every call is an ErrorMessage. ErrorMessage.h reads the texts by code (code, isTimeout ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(MOVRA_BUILDING_LIBRARY)
#define MOVRA_EXPORT __attribute__((visibility("default")))
#else
#define MOVRA_EXPORT
#endif

// The library's error text: "NNNN KIND ERROR.  details\n" (see ErrorMessage.h for the codes).
typedef std::string ErrorMessage;

// The bytes of one data record, as returned by Movra::record.
typedef std::vector<unsigned char> DataRecord;

class MovraPrivate;

// The bus a connection runs over (one row each in MovraBus.h).
enum class MovraBus { Ethernet, Serial, Pci, Count };

class MOVRA_EXPORT Movra {
public:
    // Opens, identifies and sets up the controller named by the address string
    // (address and options separated by blanks). Throws ErrorMessage on failure.
    explicit Movra(const std::string& address = "");
    // The same for an address that a document holds (document names it, such as a project's
    // path) rather than one the engineer typed: a debug trail it names is not started.
    Movra(const std::string& address, const std::string& document);
    ~Movra();

    Movra(const Movra&) = delete;
    Movra& operator=(const Movra&) = delete;

    static std::string libraryVersion();

    std::string connection();
    // Why the debug trail the address named was not started (a document or a connection file
    // named it, or it is no regular file), or empty.
    std::string trailNote() const;

    // The bus an address names, as opening picks the device for it: the bus whose prefix the
    // address begins with, in any case ("COM<n>" a serial port, "MOVRAPCI<n>" a PCI card),
    // anything else the bus without a prefix (an Ethernet host). Callers ask
    // this, or the connection's properties below, rather than reading address or connection texts.
    static MovraBus busOf(const std::string& address);
    // True on a link too slow for data records (a serial line): their readers poll and pace
    // themselves, and Ethernet is worth recommending.
    bool slowLink() const;
    // Where program messages, interrupts and data records of this connection arrive.
    enum class DataRoute {
        CommandChannel, // RS-232 and PCI: on the command channel itself
        NotAsked,       // Ethernet opened silent, or with all three switched off
        Handle,         // Ethernet: on the controller handle that holds this connection's data port
        PortClosed,     // Ethernet: the data port could not be opened
        NoHandle,       // Ethernet: no handle of the controller holds the data port (all are taken,
                        // or the port reached another controller)
        Unknown,        // Ethernet: the controller did not say (its identification was cut short)
    };
    DataRoute dataRoute();

    // One exchange: the reply up to the controller's acknowledgement of every command of the line
    // (a ";" inside double quotes is text), or an error. Bytes that came before the command went
    // out, or behind its reply's end, are never its reply.
    // Limit: over UDP on a direct link, a datagram of an earlier reply that the network delivers
    // after the next command went out (overtaken or duplicated late) cannot be told from that
    // command's reply; the library's own marker answers are told by their text and dropped.
    std::string command(const std::string& command, const std::string& terminator = "\r",
                        const std::string& ack = ":", bool trim = true);
    double commandValue(const std::string& command);

    // Message text: top-bit bytes of the command channel and the data channel's text, and plain
    // bytes between exchanges unless the data-adjustment mode the library sent ("CW1") marks the
    // controller's messages with the top bit (then plain bytes there are a stray reply).
    std::string message(int timeout_ms = 500);
    int interrupt(int timeout_ms = 500);

    // Discovery: serial ports, PCI cards and Ethernet controllers that answer the multicast probe.
    static std::vector<std::string> addresses();

    std::string programUpload();
    // Throws a QString (not an ErrorMessage) when the controller cannot be identified.
    void programDownload(const std::string& program);

    std::vector<double> arrayUpload(const std::string& name);
    void arrayDownload(const std::vector<double>& values, const std::string& name);
    void arrayUploadFile(const std::string& file, const std::string& names = "");
    // Gives how many cells were not numbers (they went down as 0).
    size_t arrayDownloadFile(const std::string& file);

    void firmwareDownloadFile(const std::string& file);

    std::vector<std::string> sources();
    void recordsStart(double period_ms = -1);
    DataRecord record(const std::string& method = "QR");
    double sourceValue(const DataRecord& record, const std::string& source);
    std::string source(const std::string& field = "", const std::string& source = "");
    void setSource(const std::string& field = "", const std::string& source = "", const std::string& to = "");

    int timeout_ms = 500;

private:
    MovraPrivate* d;
    friend class MovraPrivate;
};
