// Opening a controller: the address picks the device (PCI card, serial port or Ethernet host),
// the options set up the connection, and a controller that answers has its sources read.
#include "Movra.h"

#include "ErrorMessage.h"
#include "MovraBus.h"
#include "MovraPrivate.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool startsWithNoCase(const std::string& s, const char* prefix) {
    return QString::fromLatin1(s.c_str()).startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

std::string dotted(uint32_t v) {
    return QHostAddress(v).toString().toStdString();
}

} // namespace

std::string MovraPrivate::subnetNote(const std::string& address,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    static const QRegularExpression dottedQuad("^(\\d{1,3}\\.){3}\\d{1,3}$");
    if (!dottedQuad.match(QString::fromLatin1(address.c_str())).hasMatch())
        return {};
    const QHostAddress host(QString::fromLatin1(address.c_str()));
    // Loopback is reached without any interface's subnet (and the list leaves loopback out).
    if (host.isLoopback())
        return {};
    const uint32_t controller = host.toIPv4Address();
    std::string lines;
    for (const auto& [ip, mask] : entries) {
        if ((mask & ip) == (mask & controller))
            return {};
        lines += dotted(ip) + "/" + dotted(mask) + "\n";
    }
    return " which isn't on a valid subnet:\n" + lines;
}

std::vector<std::pair<uint32_t, uint32_t>> MovraPrivate::localIPv4Entries() {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags() & QNetworkInterface::IsLoopBack)
            continue;
        for (const QNetworkAddressEntry& e : iface.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entries.emplace_back(e.ip().toIPv4Address(), e.netmask().toIPv4Address());
    }
    return entries;
}

MovraBus Movra::busOf(const std::string& address) {
    if (startsWithNoCase(address, PCIController::namePrefix))
        return MovraBus::Pci;
    if (startsWithNoCase(address, SerialPort::namePrefix))
        return MovraBus::Serial;
    return MovraBus::Ethernet;
}

MovraBusTraits movraBusTraits(MovraBus bus) {
    switch (bus) {
    case MovraBus::Ethernet:
        return {.name = "Ethernet", .colour = "magenta", .takesBaud = false, .probed = true};
    case MovraBus::Serial:
        return {.name = "RS-232", .colour = "blue", .takesBaud = true, .probed = false};
    case MovraBus::Pci:
        return {.name = "PCI", .colour = "green", .takesBaud = false, .probed = true};
    }
    return {};
}

bool Movra::slowLink() const {
    return d->commandDevice && d->commandDevice->slowLink();
}

void MovraPrivate::openTrailFile() {
    const std::string& name = settings.debugTarget;
    const std::string refused = "The debug trail \"" + name + "\" was not started: ";
    // Nothing but a regular file is opened: opening a device or a FIFO acts on it (or waits).
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        trailNote = refused + "it is not a regular file.";
        return;
    }
    // Without blocking, and checked on the open file, in case the name was switched in between.
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        trailNote = refused + std::strerror(errno) + ".";
        return;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        trailNote = refused + "it is not a regular file.";
        return;
    }
    debugFile = ::fdopen(fd, "w");
    if (!debugFile)
        ::close(fd);
    debugFileOwned = debugFile != nullptr;
}

void MovraPrivate::open(const std::string& address, const std::string& document) {
    progressDialog = MovraProgress::create();
    settings.parse(address, !document.empty());
    owner->timeout_ms = settings.timeout_ms;
    connectionText = settings.optionString();

    // A trail writes a file: only one the engineer typed is started. One that a project or a
    // connection file names would write over a file of the engineer's at every open.
    // Standard output and error are no file: a document may name them.
    if (settings.debugTarget.empty() && (settings.documentTrail == "1" || settings.documentTrail == "2"))
        settings.debugTarget = settings.documentTrail;
    if (!settings.documentTrail.empty() && settings.documentTrail != settings.debugTarget)
        trailNote = "The debug trail \"" + settings.documentTrail + "\" named in " +
                    (document.empty() ? std::string("a connection file") : "\"" + document + "\"") +
                    " was not started: type \"-d " + settings.documentTrail +
                    "\" in the connection dialog or on the command line to start it.";
    if (settings.debugTarget == "1") {
        debugFile = stdout;
    } else if (settings.debugTarget == "2") {
        debugFile = stderr;
    } else if (!settings.debugTarget.empty()) {
        openTrailFile();
        // A trail that was not started is no option of this connection: the connection text (the
        // title, the address a project saves) leaves it out.
        if (!debugFile) {
            settings.debugTarget.clear();
            connectionText = settings.optionString();
        }
    }

    const std::string& a = settings.address;
    switch (Movra::busOf(a)) {
    case MovraBus::Pci: {
        auto* pciDevice = new PCIController(a);
        commandDevice = pciDevice;
        if (!pciDevice->open())
            throw movraerr::pciOpen(a);
        unsigned char status = 0;
        while (pciDevice->readStatus(&status, 0)) {
        }
        break;
    }
    case MovraBus::Serial:
        ensureApplication();
        commandDevice = new SerialPort(a, settings.baud);
        if (!commandDevice->open())
            throw movraerr::serialOpen(a);
        break;
    case MovraBus::Ethernet: {
        auto* socket = new SocketDevice(settings.udpCommands, a, settings.commandPort);
        commandDevice = socket;
        if (!socket->connectTo(settings.timeout_ms))
            throw movraerr::ethernetOpen(a, subnetNote(a, localIPv4Entries()));
        if (!settings.silent && (settings.interrupts || settings.messages || settings.records)) {
            const int port = settings.dataPort != 0
                                 ? settings.dataPort
                                 : 60000 + 4 * settings.records + 2 * settings.messages + settings.interrupts;
            if (dataSocket.connectTo(a, port, settings.bindPort))
                dataSocket.write("\n", 1);
        }
        break;
    }
    }

    try {
        owner->message(0);
    } catch (const std::string&) {
    }

    if (settings.silent)
        return;
    double sampleTime = -1;
    try {
        owner->command("", "\r", ":", true);
        sampleTime = owner->commandValue("MG_TM");
        owner->command("", "\r", ":", true);
    } catch (const std::string& e) {
        if (!movraerr::isCommandError(e) && !movraerr::isMonitorError(e))
            throw;
    }
    try {
        owner->message(200);
    } catch (const std::string&) {
    }
    buildSources();
    if (sampleTime > 0)
        rescaleVelocities(sampleTime);
    if (dataSocket.isConnected())
        thread.start();
}
