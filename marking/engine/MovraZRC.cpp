/*
 * Connects the engine to the motion controller in two layers. TMovra owns the library's connection
 * object and fits the timeout to each command line; TZRC opens it on construction, sends commands
 * in upper case and turns exceptions into LastErrorCode and LastErrorText or swallows them. A stop
 * owed in PendingStop goes out before the next CommandReply or FastCommand. Once the controller
 * closes the connection, Connected is false and the sending methods return without sending.
 * SeparateValue takes the numbers out of a reply one call at a time.
 */
#include "MovraZRC.h"

#include "EngineServices.h"
#include "Logging.h"

#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "platform/IniStore.h"

#include <QRegularExpression>

QString TMovra::DefaultAddress = QStringLiteral("127.0.0.1");

TMovra::TMovra() : m_address(DefaultAddress) {}

TMovra::~TMovra() = default;

void TMovra::setAddress(const QString& address) {
    m_address = address.trimmed().isEmpty() ? DefaultAddress : address;
}

QString TMovra::address() const {
    return m_address;
}

void TMovra::Connect() {
    // The old connection goes before the new one is opened. If opening throws, m_movra stays empty
    // and command throws its "not connected" error.
    m_movra.reset();
    // A blank after a connection file's name would hide the file from the library.
    m_movra = std::make_unique<Movra>(m_address.trimmed().toStdString());
}

QString TMovra::connection() {
    // The fallback text has no comma, so OpenedAndIdentified takes it as not connected.
    return m_movra ? QString::fromStdString(m_movra->connection()) : QStringLiteral("No Controller");
}

// Adds up what the line may wait for: with an ordinary 500 ms, "PR 100;BG;AM;WT 200" gets 500 +
// 60000 + 200 = 60700 ms. Only the start of each part is matched, so "AMX" counts as a motion wait
// too.
int TMovra::LineTimeout(const QString& line, int ordinary_ms) {
    // Motion-complete waits end when the axes stop; allow for the longest move of the machine.
    static const QRegularExpression motionWait("^(MC|AM|AI|AP|AR|AV|MF|MR)");
    static const QRegularExpression wt("^WT\\s*(\\d+)");
    long long total = ordinary_ms;
    for (const QString& part : line.split(';')) {
        const QString c = part.trimmed().toUpper();
        if (auto m = wt.match(c); m.hasMatch())
            total += m.captured(1).toLongLong();
        else if (motionWait.match(c).hasMatch())
            total += 60000;
    }
    // The sum is kept in 64 bits and capped at one hour, so that long WT values cannot overflow
    // the int.
    return int(std::min<long long>(total, 3600000));
}

QString TMovra::command(const QString& command, const QString& terminator, const QString& ack, bool trim) {
    if (!m_movra)
        throw std::string("5004 OPEN ERROR.  not connected\n");
    // Only CR LF with an empty acknowledgement means the engine's form; other combinations, such
    // as the "$" of SendUnconfirmed, go to the library as given and with its timeout unchanged.
    if (!(terminator == "\r\n" && ack.isEmpty()))
        return QString::fromLatin1(m_movra->command(command.toLatin1().toStdString(),
                                                    terminator.toStdString(), ack.toStdString(), trim));

    // The engine's form: one ":" per command, within a timeout that covers the waits the line holds.
    const int ordinary = m_movra->timeout_ms;
    // The timeout belongs to the library object and outlasts this call, so both the normal and the
    // throwing path must put the ordinary value back.
    m_movra->timeout_ms = LineTimeout(command, ordinary);
    std::string reply;
    try {
        reply = m_movra->command(command.toLatin1().toStdString(), "\r", ":", trim);
    } catch (...) {
        m_movra->timeout_ms = ordinary;
        throw;
    }
    m_movra->timeout_ms = ordinary;
    QString text = QString::fromLatin1(reply);
    // Only acknowledgements of a multi-command line are left: that is an empty reply.
    static const QRegularExpression acksOnly("^[:\\s]*$");
    if (trim && acksOnly.match(text).hasMatch())
        text.clear();
    return text;
}

void TMovra::Disconnect() {
    m_movra.reset();
}

// When set, supplies the TMovra of each TZRC built afterwards; when empty, a plain TMovra is made.
std::function<std::unique_ptr<TMovra>()> TZRC::MovraFactory;

TZRC::TZRC() {
    m_movra = MovraFactory ? MovraFactory() : std::make_unique<TMovra>();
    LogDebug("Opening controller: " + QString::number(Controller));
    try {
        const QString stored =
            AppRegistry ? AppRegistry->readString("Hardware", "MovraIP", QString()) : QString();
        m_movra->setAddress(stored);
        // With nothing stored, address() is the default, which is written before Connect so that
        // the entry exists even if opening fails.
        if (AppRegistry && AppRegistry->readString("Hardware", "MovraIP", QString()).isEmpty())
            AppRegistry->writeString("Hardware", "MovraIP", m_movra->address());
        m_movra->Connect();
        ConnectionString = m_movra->connection();
        // Whatever the spelling of the stored address (options in any order, defaults written out,
        // blanks, a connection file), what counts is what the library opened and identified.
        Connected = OpenedAndIdentified(ConnectionString);
    } catch (...) {
        // A failed opening does not leave the constructor as an exception; the object lives on
        // unconnected and CommandReply then answers with code -1.
        Connected = false;
    }
    if (Connected)
        LogDebug("Opening controller succeeded.");
    else
        LogDebug("Communication with the motion controller could not be established. Please check that the "
                 "inscribing machine is powered");
    ReplyStr.clear();
}

// Expects the opened address, a comma and the model: "COM1, M200, 7" passes, while "COM1, , 7"
// fails for want of a model.
bool TZRC::OpenedAndIdentified(const QString& connection) {
    const qsizetype comma = connection.indexOf(',');
    if (comma < 0)
        return false;
    const QString opened = connection.left(comma).trimmed();
    const QString model = connection.mid(comma + 1).section(',', 0, 0).trimmed();
    return !opened.isEmpty() && !model.isEmpty();
}

TZRC::~TZRC() {
    // Exceptions are swallowed here because one that left a destructor would end the program.
    if (Connected) {
        try {
            m_movra->Disconnect();
        } catch (...) {
        }
        LogDebug("Closed controller: " + QString::number(Controller));
    }
}

// Changes only a to z, so other letters and the length of the text stay as they are.
static QString upperAscii(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= 'a' && c <= 'z')
            c = QChar(c.unicode() - 32);
    return r;
}

QString TZRC::CommandReply(const QString& Cmd) {
    ReplyStr.clear();
    if (!IsPollingCommand(Cmd))
        LogDebug("Sending command: " + Cmd);
    if (!Connected) {
        LastErrorCode = -1;
        return QString();
    }
    const QString cmd = upperAscii(Cmd);
    const bool lostBefore = ConnectionLost;
    LastErrorCode = 0;
    LastErrorText.clear();
    try {
        // Within the try on purpose: if the owed stop fails, the new command is not sent and the
        // failure is reported as its own.
        sendPendingStop();
        ReplyStr = m_movra->command(cmd, "\r\n", "", true);
    } catch (const std::string& e) {
        ReplyStr.clear();
        // At least 1, so an error text without a usable code cannot pass for success, which is 0;
        // -1 stands for no connection or an unknown exception.
        LastErrorCode = std::max(1, movraerr::code(e));
        LastErrorText = QString::fromStdString(e).trimmed();
        noteLostConnection(e);
    } catch (...) {
        ReplyStr.clear();
        LastErrorCode = -1;
        LastErrorText = QStringLiteral("unknown failure");
    }
    // Must be taken before the counter changes, because OnGone is to run once per outage: the
    // first timeout raises SilentExchanges from 0 to 1 and calls it, the second finds 1 and does
    // not. An exchange that did not time out sets the counter back to 0.
    const bool wasGone = lostBefore || SilentExchanges > 0;
    SilentExchanges = TimedOut() && !ConnectionLost ? SilentExchanges + 1 : 0;
    if (!wasGone && (ConnectionLost || SilentExchanges > 0) && OnGone)
        OnGone();
    if (!IsPollingCommand(cmd))
        LogDebug("Sending command: " + cmd + " with result " + ReplyStr);
    return ReplyStr;
}

// Drops the reply and leaves ReplyStr, the last error and SilentExchanges untouched; a closed
// connection is still noted, but OnGone is not called.
void TZRC::FastCommand(const QString& Cmd) {
    LogDebug("Sending fast command: " + Cmd);
    if (!Connected)
        return;
    try {
        sendPendingStop();
        m_movra->command(upperAscii(Cmd), "\r\n", "", true);
    } catch (const std::string& e) {
        noteLostConnection(e);
    } catch (...) {
    }
}

// Does not send the owed stop first. True means the library call returned without throwing, not
// that the controller carried the line out.
bool TZRC::SendUnconfirmed(const QString& line) {
    LogDebug("Sending without waiting for an answer: " + line);
    if (!Connected)
        return false;
    try {
        // "$": the line goes out at once; whatever comes within the timeout is its answer.
        m_movra->command(upperAscii(line), "\r", "$", true);
        return true;
    } catch (const std::string& e) {
        noteLostConnection(e);
    } catch (...) {
    }
    return false;
}

void TZRC::sendPendingStop() {
    if (PendingStop.isEmpty())
        return;
    LogDebug("Sending the stop owed since the controller went: " + PendingStop);
    try {
        m_movra->command(PendingStop, "\r\n", "", true);
    } catch (const std::string& e) {
        // Refused is answered: the controller is there and took what it could of the line.
        const int code = movraerr::code(e);
        // Codes 1000 to 1999 and 5000 to 5999, or a closed connection, count as no answer: the
        // rethrow skips the clearing below, so the stop stays owed and is tried again before the
        // next command.
        if (code / 1000 == 1 || code / 1000 == 5 ||
            e.find("the controller closed the connection") != std::string::npos)
            throw;
        LogDebug("The controller answered the owed stop with an error: " +
                 QString::fromStdString(e).trimmed());
    }
    // Cleared before OnStopSent runs, so a command sent from that callback does not send the stop
    // again.
    PendingStop.clear();
    LogDebug("The controller answered the owed stop.");
    if (OnStopSent)
        OnStopSent();
}

// The library keeps the timeout codes for a closed connection and says so in the text.
void TZRC::noteLostConnection(const std::string& error) {
    if (error.find("the controller closed the connection") == std::string::npos || ConnectionLost)
        return;
    ConnectionLost = true;
    Connected = false;
    LogDebug("The motion controller closed the connection.");
}

// Takes the first field off St and returns it: "12.5, -3\r\n" gives 12.5 and leaves " -3", the
// next call gives -3 and leaves St empty. An empty text or a field that is no number gives 0,
// which the caller cannot tell from a real zero.
double TZRC::SeparateValue(QString& St) {
    if (St.isEmpty())
        return 0;
    const int cr = St.indexOf('\r');
    if (cr >= 0)
        St.truncate(cr);
    QString field;
    const int comma = St.indexOf(',');
    if (comma >= 0) {
        field = St.left(comma);
        St.remove(0, comma + 1);
    } else {
        field = St;
        St.clear();
    }
    // Trim characters with codes up to 32.
    int b = 0, e = field.size();
    while (b < e && field[b].unicode() <= 32)
        ++b;
    while (e > b && field[e - 1].unicode() <= 32)
        --e;
    field = field.mid(b, e - b);
    static const QRegularExpression number("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$");
    if (!number.match(field).hasMatch())
        return 0;
    return field.toDouble(); // always a point, whatever the process locale
}
