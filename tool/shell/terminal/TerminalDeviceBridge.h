// Where the terminal meets the controller: sends command lines through currentController,
// turns control-key texts into bytes and picks the acknowledgement that ends a reply.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class TerminalDeviceBridge : public QObject {
    Q_OBJECT
public:
    explicit TerminalDeviceBridge(QObject* parent = nullptr);

    QString translateControlKeys(QString text) const;
    QString sendCommandSync(QString text);
    void pollMessages();
    QString connectionText() const;
    void resetAcknowledgement();
    void setControlKeys(const QStringList& texts, const QStringList& bytes, const QStringList& extendedTexts,
                        const QStringList& extendedBytes);
    void setExtendedKeys(bool on) { extendedKeys = on; }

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
