// Where the terminal meets the controller: sends command lines through currentController,
// turns control-key texts into bytes and picks the acknowledgement that ends a reply.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A control key as the command line spells it (caret pairs) and the bytes the controller gets for it.
struct ControlKey {
    const char* text;
    const char* bytes;
};

class TerminalDeviceBridge : public QObject {
    Q_OBJECT
public:
    explicit TerminalDeviceBridge(QObject* parent = nullptr);

    // The control keys, in replacement order: the two-key texts stand before a lone "^R", so that
    // "^R^V", "^R^S" and "^B^R" are replaced whole.
    static constexpr ControlKey basicControlKeys[] = {
        {"^R^V", "\x12\x16"}, {"^R^S", "\x12\x13"}, {"^B^R", "\x02\x12"},
        {"^O^S", "\x0F\x13"}, {"^R", "\x12"},       {"^L^K", "\x0C\x0B"},
    };
    // Used only when extended keys are on. "^S^A" is sent as a caret, then Ctrl-S and Ctrl-A.
    static constexpr ControlKey extendedControlKeys[] = {
        {"^S^A", "\x5E\x13\x01"},
        {"^S^B", "\x13\x02"},
        {"^S^O", "\x13\x0F"},
        {"^S^N", "\x13\x0E"},
    };

    QString translateControlKeys(QString text) const;
    QString sendCommandSync(QString text);
    void pollMessages();
    QString connectionText() const;
    // Why program messages, interrupts and data records of the open connection will not arrive;
    // empty when they will, when it asked for none of them, and offline.
    QString missingDataNote() const;
    void resetAcknowledgement();
    void setControlKeys(const QStringList& texts, const QStringList& bytes, const QStringList& extendedTexts,
                        const QStringList& extendedBytes);
    void setExtendedKeys(bool on) { extendedKeys = on; }
    // Both from the tables above: the basic keys, and the extended ones when `extended` (else each
    // extended list holds one empty text).
    void useControlKeys(bool extended);

    QString currentAcknowledgement() const { return acknowledgement; }

signals:
    void newResult(QString result);
    void newError(QString result);
    void newUnsolicitedMessage(QString result, int messageType);

public slots:
    void sendCommand(QString textInQuestion);

private:
    QString prepare(QString text, bool plainGRestoresColon);

    QStringList controlKeyTexts, controlKeyBytes;
    QStringList extendedKeyTexts, extendedKeyBytes;
    bool extendedKeys = false;
    bool dollarAck = false;
    QString acknowledgement = ":";
};
