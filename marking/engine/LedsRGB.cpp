/*
 * Drives the LED ring over a serial line and holds its colours as one text per LED. Opening a port
 * sets up the line, asks for the identity with TSN and closes the port again unless the reply
 * contains TBX; start-up then reads the colours with TC. Commands that need a reply go through
 * Exchange, the others through CMD alone, which sends nothing while the port is closed.
 * ChangeLedColor alters only the list, so ApplyLedsColor must follow before the light gets the
 * change, whereas loading a template or rotating with LiveRotate sends the list itself.
 */
#include "LedsRGB.h"

#include "EngineServices.h"
#include "commlib/Discovery.h"
#include "platform/IniStore.h"
#include "platform/SerialPortNames.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSerialPortInfo>

int TLedsRGB::ExchangeWaitMs = 250;
int TLedsRGB::ReplyTimeoutMs = 2000;

const char* const TLedsRGB::DefaultTemplate =
    "0#0#0#0#@1#0#0#0#@2#0#0#0#@3#0#0#0#@4#0#0#0#@5#0#0#0#@6#0#0#0#@7#0#0#0#@8#0#0#0#@9#0#0#0#@10#0#0#0#@"
    "11#0#0#0#@12#0#0#0#@13#0#0#0#@14#0#0#0#@15#0#0#0#@";

namespace {
const char* const kNotConfigured =
    "Light COM Port not configured!\r\nPlease configure it from Settings > Misc";
const char* const kWrongDevice = "Wrong Light COM Port !\r\nPlease configure it from Settings > Misc";
const char* const kPortError = "Wrong Light COM Port!\r\nPlease configure it from Settings > Misc";

// The board takes one command per line and ends a command at ';': a text that goes into a command
// (a colour read back, a stored template) loses every line end and ';' it holds.
QString WithinOneCommand(QString text) {
    text.remove(';');
    text.remove('\r');
    text.remove('\n');
    return text;
}
} // namespace

TLedsRGB* TLedsRGB::GetInstance() {
    static TLedsRGB* instance = new TLedsRGB(true); // lives as long as the process
    return instance;
}

TLedsRGB::TLedsRGB(bool) {
    // The store must exist before InitLedsLight, which reads the port name through it.
    Registry = std::make_unique<IniStore>(AppRegistry ? AppRegistry->path() : QString());
    InitLedsLight();
}

TLedsRGB::~TLedsRGB() {
    disconnect();
}

void TLedsRGB::Wait(int ms) {
    const QDeadlineTimer until(ms);
    while (!until.hasExpired()) {
        ProcessMessages();
        // A wait of 25 ms sleeps 10, 10 and at most 5 ms; the lower bound of 1 keeps the loop from
        // spinning in its last fraction of a millisecond.
        SleepMs(std::min<qint64>(10, std::max<qint64>(1, until.remainingTime())));
    }
}

void TLedsRGB::InitLedsLight() {
    if (ComPort1) {
        disconnect();
        ComPort1.reset();
    }
    ComPort1 = std::make_unique<QSerialPort>();
    connect();
    if (IsConnected())
        LoadLedsColor();
}

bool TLedsRGB::IsConnected() const {
    return ComPort1 && ComPort1->isOpen();
}

void TLedsRGB::disconnect() {
    if (ComPort1 && ComPort1->isOpen())
        ComPort1->close();
}

QString TLedsRGB::getCOMP() const {
    Registry->reload();
    return Registry->readString("Hardware", "TumiboCOMnb", "");
}

void TLedsRGB::setCOMP(const QString& comn) {
    // Stored first because connect takes the name from getCOMP; it stays stored even if the port
    // then fails.
    StorePort(comn);
    connect();
}

void TLedsRGB::StorePort(const QString& comn) {
    Registry->writeString("Hardware", "TumiboCOMnb", comn);
}

QStringList TLedsRGB::PortNames() {
    QStringList out;
    for (const std::string& name : discovery::serialPorts())
        out << QString::fromStdString(name);
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        out << port.systemLocation();
    // The first occurrence stays, so the library's names keep their place ahead of the system's.
    // Only equal texts are merged.
    out.removeDuplicates();
    return out;
}

void TLedsRGB::connect() {
    connectTo(getCOMP());
}

void TLedsRGB::connectTo(const QString& port) {
    if (!ComPort1)
        ComPort1 = std::make_unique<QSerialPort>();
    // The old port is closed before the new one is tried, so a failed try leaves the light
    // disconnected.
    disconnect();
    m_portInUse = port;
    if (port.isEmpty()) {
        ShowEngineError(kNotConfigured);
        return;
    }
    ComPort1->setPortName(SerialDevicePath(port));
    if (!ComPort1->open(QIODevice::ReadWrite)) {
        ShowEngineError(kPortError);
        return;
    }
    // The && stops at the first setting refused. The flow control result is not part of lineOk, so
    // a pseudo-terminal still gets through.
    const bool lineOk =
        ComPort1->setBaudRate(QSerialPort::Baud9600) && ComPort1->setDataBits(QSerialPort::Data8) &&
        ComPort1->setParity(QSerialPort::NoParity) && ComPort1->setStopBits(QSerialPort::OneStop);
    // A pseudo-terminal refuses the handshake lines; the real board has them.
    ComPort1->setFlowControl(QSerialPort::HardwareControl);
    if (!lineOk) {
        disconnect();
        ShowEngineError(kPortError);
        return;
    }
    QString id;
    // Silence or a read error becomes a text without TBX and so ends in the wrong-device branch
    // below.
    if (!Exchange("TSN", id))
        id = "nothing";
    if (!id.contains("TBX")) {
        disconnect();
        ShowEngineError(kWrongDevice);
    }
}

void TLedsRGB::openSetupDialog() {
    QStringList ports;
    for (int n = 1; n <= 16; ++n)
        ports << QString("COM%1").arg(n);
    // Without a hook, or with an empty choice, the stored port and the open connection stay as
    // they are.
    const QString chosen = Hooks().ChooseLightPort ? Hooks().ChooseLightPort(ports, getCOMP()) : QString();
    if (!chosen.isEmpty())
        setCOMP(chosen);
}

void TLedsRGB::CMD(const QString& Str) {
    if (!IsConnected())
        return;
    ComPort1->write((Str + "\r\n").toLatin1());
    ComPort1->waitForBytesWritten(1000);
}

bool TLedsRGB::Exchange(const QString& command, QString& reply) {
    if (!IsConnected())
        return false;
    Wait(ExchangeWaitMs);
    ComPort1->readAll(); // whatever came unasked belongs to no reply
    CMD(command);
    Wait(ExchangeWaitMs);
    QString text;
    // The reply time starts after both pauses, so with the default values a silent light costs
    // about 2.5 seconds. The caller's reply is written only on success.
    const QDeadlineTimer deadline(ReplyTimeoutMs);
    while (!text.contains(';') && !text.contains("\r\n")) {
        // TimeoutError is what the 20 ms waitForReadyRead below leaves when nothing came, so it
        // must not end the exchange.
        if (ComPort1->error() != QSerialPort::NoError && ComPort1->error() != QSerialPort::TimeoutError)
            return false;
        if (deadline.hasExpired())
            return false; // a silent light must not hold the program
        if (ComPort1->bytesAvailable() == 0)
            ComPort1->waitForReadyRead(20);
        text += QString::fromLatin1(ComPort1->read(255));
        ProcessMessages();
    }
    reply = WithinOneCommand(text);
    return true;
}

void TLedsRGB::LoadLedsColor() {
    Wait(ExchangeWaitMs);
    if (!IsConnected())
        return;
    QString reply;
    if (!Exchange("TC", reply))
        return;
    // "0#255#0#0#@1#0#0#0#@" gives "0#255#0#0#" and "1#0#0#0#"; the empty piece after the last '@'
    // is dropped.
    LedsColors = reply.split('@', Qt::SkipEmptyParts);
}

void TLedsRGB::LoadLedsTemplate(const QString& templatename) {
    const QString key = "Glimra" + templatename;
    Registry->reload();
    // A name not stored yet is created from DefaultTemplate, so an unknown template sets every
    // LED's colour to zeros.
    if (Registry->readString("Colors", key, "").isEmpty())
        Registry->writeString("Colors", key, DefaultTemplate);
    LedsColors = Registry->readString("Colors", key, "").split('@', Qt::SkipEmptyParts);
    ApplyLedsColor();
}

void TLedsRGB::SaveLedsTemplate(const QString& templatename) {
    // An empty value would count as absent in LoadLedsTemplate and be replaced by the default, so
    // an empty list leaves the stored template alone.
    if (LedsColors.isEmpty())
        return;
    QString value;
    for (const QString& item : LedsColors)
        value += item + "@";
    Registry->writeString("Colors", "Glimra" + templatename, value);
}

void TLedsRGB::ChangeLedColor(int led, int R, int G, int b) {
    if (led >= 0 && led <= LedsColors.size() - 1)
        LedsColors[led] = QString("%1#%2#%3#%4#").arg(led).arg(R).arg(G).arg(b);
}

void TLedsRGB::ApplyLedsColor() {
    QString command = "SC";
    // Two LEDs give "SC0#255#0#0#@1#0#0#0#@;", to which CMD adds the line end.
    for (const QString& item : LedsColors)
        command += WithinOneCommand(item) + "@";
    CMD(command + ";");
}

// LedsColors does not follow this command, so a later ApplyLedsColor sends the colours in their
// old order.
void TLedsRGB::DirectRotatePlus() {
    CMD("SR1");
}
void TLedsRGB::DirectRotateMoins() {
    CMD("SR15");
}
void TLedsRGB::RotatePlus() {
    LiveRotate(1);
}
void TLedsRGB::RotateMoins() {
    // On a ring of 16, fifteen steps forward equal one step back.
    LiveRotate(15);
}

void TLedsRGB::LiveRotate(int step) {
    const int count = LedsColors.size();
    // Also turns away lists of no or one item, for which no step is in range.
    if (step < 1 || step > count - 1)
        return;
    auto colourPart = [](const QString& item) {
        const int hash = item.indexOf('#');
        return hash < 0 ? QString() : item.mid(hash);
    };
    // Each round moves every colour one place down and the first to the end, while the LED numbers
    // stay with their places: "0#9#0#0#", "1#0#9#0#", "2#0#0#9#" becomes "0#0#9#0#", "1#0#0#9#",
    // "2#9#0#0#". The first colour is saved before the loop overwrites it.
    for (int round = 0; round < step; ++round) {
        const QString last = QString::number(count - 1) + colourPart(LedsColors[0]);
        for (int f = 1; f <= count - 1; ++f)
            LedsColors[f - 1] = QString::number(f - 1) + colourPart(LedsColors[f]);
        LedsColors[count - 1] = last;
    }
    ApplyLedsColor();
}
