// Opening a controller: the address picks the device (PCI card, serial port or Ethernet host),
// the options set up the connection, and a controller that answers has its sources read.
#include "Movra.h"

#include "Discovery.h"
#include "ErrorMessage.h"
#include "MovraBus.h"
#include "MovraPrivate.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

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

namespace {

void openPci(MovraPrivate& d) {
    const std::string& a = d.settings.address;
    auto* pciDevice = new PCIController(a);
    d.commandDevice = pciDevice;
    if (!pciDevice->open())
        throw movraerr::pciOpen(a);
    unsigned char status = 0;
    while (pciDevice->readStatus(&status, 0)) {
    }
}

void openSerial(MovraPrivate& d) {
    const std::string& a = d.settings.address;
    MovraPrivate::ensureApplication();
    d.commandDevice = new SerialPort(a, d.settings.baud);
    if (!d.commandDevice->open())
        throw movraerr::serialOpen(a);
}

void openEthernet(MovraPrivate& d) {
    const std::string& a = d.settings.address;
    const ConnectionSettings& settings = d.settings;
    auto* socket = new SocketDevice(settings.udpCommands, a, settings.commandPort);
    d.commandDevice = socket;
    if (!socket->connectTo(settings.timeout_ms))
        throw movraerr::ethernetOpen(a, MovraPrivate::subnetNote(a, MovraPrivate::localIPv4Entries()));
    if (!settings.silent && (settings.interrupts || settings.messages || settings.records)) {
        const int port = settings.dataPort != 0
                             ? settings.dataPort
                             : 60000 + 4 * settings.records + 2 * settings.messages + settings.interrupts;
        if (d.dataSocket.connectTo(a, port, settings.bindPort))
            d.dataSocket.write("\n", 1);
    }
}

using namespace movrabus;

// One row per bus, in the order of MovraBus.
constexpr MovraBusKind Kinds[] = {
    {.bus = MovraBus::Ethernet,
     .name = "Ethernet",
     .colour = "magenta",
     .chooserColour = nullptr,
     .prefix = nullptr,
     .traits = NetworkHost | MessageSwitch | Probed,
     .open = &openEthernet,
     .discover = [] { return discovery::ethernetControllers(); }},
    {.bus = MovraBus::Serial,
     .name = "RS-232",
     .colour = "blue",
     .chooserColour = "#0000ff",
     .prefix = SerialPort::namePrefix,
     .traits = TakesBaud | MessageSwitch,
     .open = &openSerial,
     .discover = &discovery::serialPorts},
    {.bus = MovraBus::Pci,
     .name = "PCI",
     .colour = "green",
     .chooserColour = "#008000",
     .prefix = PCIController::namePrefix,
     .traits = Probed,
     .open = &openPci,
     .discover = &discovery::pciCards},
};

static_assert(std::size(Kinds) == std::size_t(MovraBus::Count), "every bus has one row");

constexpr bool rowsInOrderAndWhole() {
    int catchAll = 0;
    for (std::size_t i = 0; i < std::size(Kinds); ++i) {
        if (Kinds[i].bus != MovraBus(i) || !*Kinds[i].name)
            return false;
        catchAll += Kinds[i].prefix == nullptr;
    }
    return catchAll == 1;
}
static_assert(rowsInOrderAndWhole(),
              "rows in the order of MovraBus, each named, and one bus for the addresses no prefix claims");

} // namespace

std::span<const MovraBusKind> movraBusKinds() {
    return Kinds;
}

const MovraBusKind& movraBusKind(MovraBus bus) {
    const auto i = std::size_t(bus);
    return i < std::size(Kinds) ? Kinds[i] : Kinds[0];
}

unsigned movraBusesWith(unsigned traits) {
    unsigned mask = 0;
    for (const MovraBusKind& kind : Kinds)
        if (kind.has(traits))
            mask |= 1u << unsigned(kind.bus);
    return mask;
}

MovraBus Movra::busOf(const std::string& address) {
    const MovraBusKind* catchAll = nullptr;
    for (const MovraBusKind& kind : Kinds) {
        if (!kind.prefix)
            catchAll = &kind;
        else if (startsWithNoCase(address, kind.prefix))
            return kind.bus;
    }
    return catchAll->bus;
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
    bool trailIsNew = false;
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
        struct stat st {};
        const bool existed = ::lstat(settings.debugTarget.c_str(), &st) == 0;
        openTrailFile();
        trailIsNew = debugFile && !existed;
        // A trail that was not started is no option of this connection: the connection text (the
        // title, the address a project saves) leaves it out.
        if (!debugFile) {
            settings.debugTarget.clear();
            connectionText = settings.optionString();
        }
    }

    try {
        movraBusKind(Movra::busOf(settings.address)).open(*this);
    } catch (...) {
        // A connection that never opened leaves no trail file it made: nothing was written to it, and
        // a name typed amiss (a path cut at a blank) would leave a file the engineer never meant.
        if (trailIsNew) {
            std::fclose(debugFile);
            debugFile = nullptr;
            debugFileOwned = false;
            ::unlink(settings.debugTarget.c_str());
        }
        throw;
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
