// The one connection of the operator program to the motion controller.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class Movra;

// Adapter over the controller class with the operations the operator program uses of the maker's
// controller object. Failures are thrown as ErrorMessage texts (std::string).
class TMovra {
public:
    TMovra();
    virtual ~TMovra();

    virtual void setAddress(const QString& address);
    virtual QString address() const;
    virtual void Connect();
    virtual QString connection();
    // Sends one command line and returns its trimmed reply. With terminator CR LF and an empty
    // acknowledgement (the operator program's way) it waits for one ":" per command of the line,
    // allowing for the controller's own waits ("WT", motion-complete commands).
    virtual QString command(const QString& command, const QString& terminator, const QString& ack, bool trim);
    virtual void Disconnect();

    // Address used when the registry holds none: the controller simulator on loopback.
    static QString DefaultAddress;

    // Reply timeout for one line: the ordinary timeout plus the waits the line asks for.
    static int LineTimeout(const QString& line, int ordinary_ms);

protected:
    QString m_address;
    std::unique_ptr<Movra> m_movra;
};

class TZRC {
public:
    TZRC();
    virtual ~TZRC();

    TZRC(const TZRC&) = delete;
    TZRC& operator=(const TZRC&) = delete;

    QString CommandReply(const QString& Cmd);
    void FastCommand(const QString& Cmd);
    // Takes the next number off a reply (comma-separated; the text from the first CR on is dropped).
    static double SeparateValue(QString& St);
    // Whether a connection text of the library names an opened connection and the controller's
    // model: "<address and options as opened>, <model>, ..." ("No Controller" when none opened).
    static bool OpenedAndIdentified(const QString& connection);

    TMovra* movra() const { return m_movra.get(); }

    bool Connected = false;
    // Set when the controller closed the connection: every later command fails at once.
    bool ConnectionLost = false;
    // 0 after an exchange that succeeded; the error's code (or -1) after one that failed.
    int LastErrorCode = 0;
    // The library's text of the last failed exchange (for a refused command: the controller's
    // reason); empty after one that succeeded.
    QString LastErrorText;
    // The last exchange failed for want of an answer in time (a timeout-class code, 1xxx).
    bool TimedOut() const { return LastErrorCode / 1000 == 1; }
    // Exchanges in a row that got no answer in time (0 after any answer, a refusal included).
    int SilentExchanges = 0;
    QString ReplyStr;
    QString ConnectionString;
    int Controller = 0;

    // Called once when the controller is first found gone: the connection closed, or an exchange
    // got no answer in time after one that did.
    std::function<void()> OnGone;

    // A stop the controller is owed (one command line): set when it went while the machine worked,
    // since it may still run what it was given once it answers again. Every exchange sends it
    // first; until the controller has answered it, nothing else is sent.
    QString PendingStop;
    // Called once the controller answered the pending stop.
    std::function<void()> OnStopSent;
    // The last try on the way out while the controller is silent: writes `line` at once, ahead of
    // the late replies the stream still waits for, and takes whatever comes within one timeout.
    // True when it went out; whether the controller runs it is not known.
    bool SendUnconfirmed(const QString& line);

    // Makes the controller object; tests put a stand-in here.
    static std::function<std::unique_ptr<TMovra>()> MovraFactory;

private:
    void noteLostConnection(const std::string& error);
    // Sends the pending stop, if any; throws the library's error when it got no answer (the
    // caller's command is then not sent).
    void sendPendingStop();

    std::unique_ptr<TMovra> m_movra;
};
