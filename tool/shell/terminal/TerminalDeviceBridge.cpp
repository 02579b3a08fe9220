/*
 * Carries command lines to the shared currentController and hands back replies, either by signal
 * or as a return value. Both ways run the text through prepare, which translates caret pairs and
 * selects the acknowledgement, and then call the controller inside attempt, so a failure comes
 * back as text. The acknowledgement is state kept between commands: it changes with certain
 * control keys, and a failed command resets it. The control key lists must be set before such a
 * command is sent, or its carets go out as typed.
 */
#include "TerminalDeviceBridge.h"
#include "platform/FileName.h"
#include "tool/common/Attempt.h"

#include "commlib/Movra.h"
#include "tool/shell/Globals.h"

#include <exception>

TerminalDeviceBridge::TerminalDeviceBridge(QObject* parent) : QObject(parent) {}

void TerminalDeviceBridge::setControlKeys(const QStringList& texts, const QStringList& bytes,
                                          const QStringList& extendedTexts,
                                          const QStringList& extendedBytes) {
    controlKeyTexts = texts;
    controlKeyBytes = bytes;
    extendedKeyTexts = extendedTexts;
    extendedKeyBytes = extendedBytes;
}

void TerminalDeviceBridge::useControlKeys(bool extended) {
    // Each extended list starts with one empty text, which stays when the extended keys are off.
    QStringList texts, bytes, extendedTexts{QString()}, extendedBytes{QString()};
    for (const ControlKey& key : basicControlKeys) {
        // Latin-1 maps each byte to the character of the same value, so the byte 0x12 becomes
        // U+0012.
        texts << QString::fromLatin1(key.text);
        bytes << QString::fromLatin1(key.bytes);
    }
    if (extended) {
        extendedTexts.clear();
        extendedBytes.clear();
        for (const ControlKey& key : extendedControlKeys) {
            extendedTexts << QString::fromLatin1(key.text);
            extendedBytes << QString::fromLatin1(key.bytes);
        }
    }
    setExtendedKeys(extended);
    setControlKeys(texts, bytes, extendedTexts, extendedBytes);
}

QString TerminalDeviceBridge::translateControlKeys(QString text) const {
    // List order matters: "^R^V" becomes 0x12 0x16 in one step, while a lone "^R" replaced first
    // would leave "^V" behind as text. Entries without a partner in the other list are ignored.
    for (int i = 0; i < controlKeyTexts.size() && i < controlKeyBytes.size(); ++i)
        text.replace(controlKeyTexts.at(i), controlKeyBytes.at(i), Qt::CaseSensitive);
    if (extendedKeys) {
        // Empty texts are skipped because replace finds an empty text at every position and would
        // scatter the bytes through the command.
        for (int i = 0; i < extendedKeyTexts.size() && i < extendedKeyBytes.size(); ++i)
            if (!extendedKeyTexts.at(i).isEmpty())
                text.replace(extendedKeyTexts.at(i), extendedKeyBytes.at(i), Qt::CaseSensitive);
    }
    return text;
}

// Picks the acknowledgement for the command and translates its control keys. "^O^S" and "^B^R"
// make the controller end its replies with "$" until a "G" command.
QString TerminalDeviceBridge::prepare(QString text, bool plainGRestoresColon) {
    // The pairs are looked for before translation, since afterwards the carets are gone.
    if (text.contains('^')) {
        if (text.contains("^O^S") || text.contains("^B^R")) {
            dollarAck = true;
            acknowledgement = "$";
        }
        return translateControlKeys(text);
    }
    if (dollarAck && plainGRestoresColon && text == "G")
        resetAcknowledgement();
    return text;
}

void TerminalDeviceBridge::resetAcknowledgement() {
    dollarAck = false;
    acknowledgement = ":";
}

void TerminalDeviceBridge::sendCommand(QString textInQuestion) {
    // With true, a plain "G" restores ":" before it is sent, so its own reply is already awaited
    // with ":".
    const QString text = prepare(textInQuestion, true);
    if (!currentController) {
        emit newError("OFFLINE");
        return;
    }
    std::string reply;
    // An empty optional means success, and only then is the reply used.
    const std::optional<QString> error = attempt([&] {
        reply = currentController->command(toController(text), "\r", toController(acknowledgement), false);
    });
    if (!error) {
        emit newResult(fromController(reply));
        return;
    }
    // The next command waits for ":" again, unless it holds "^O^S" or "^B^R" itself.
    resetAcknowledgement();
    emit newError(*error);
}

QString TerminalDeviceBridge::sendCommandSync(QString text) {
    // With false, a "G" sent this way leaves the "$" acknowledgement in place.
    text = prepare(text, false);
    if (!currentController)
        return "Can't send commands, offline";
    std::string reply;
    const std::optional<QString> error = attempt([&] {
        reply = currentController->command(toController(text), "\r", toController(acknowledgement), false);
    });
    if (!error)
        return fromController(reply);
    resetAcknowledgement();
    return "Error: " + *error;
}

void TerminalDeviceBridge::pollMessages() {
    if (!currentController)
        return;
    QString text;
    try {
        text = fromController(currentController->message(0));
    } catch (...) {
        // A poll has no error line of its own; the next command shows what is wrong.
        return;
    }
    // The 3 is MessageType::Unsolicited. An empty text means there was no message, and nothing is
    // emitted.
    if (!text.isEmpty())
        emit newUnsolicitedMessage(text, 3);
}

QString TerminalDeviceBridge::connectionText() const {
    if (!currentController)
        return "OFFLINE";
    return FileName::fromLibraryText(currentController->connection());
}

// Turns the controller's data route into a sentence for the user; routes that call for no warning
// give an empty text.
QString TerminalDeviceBridge::missingDataNote() const {
    if (!currentController)
        return {};
    const QString lost = "Program messages (MG), interrupts (EI, UI) and data records (DR) will not arrive: ";
    // Without a default case a compiler can point out a newly added route, and the final return
    // covers values outside the named ones.
    switch (currentController->dataRoute()) {
    case Movra::DataRoute::PortClosed:
        return lost + "the data port of this connection could not be opened.";
    case Movra::DataRoute::NoHandle:
        return lost + "no handle of the controller holds this connection's data port. Its handles may all "
                      "be taken (by other programs, or by sessions that ended without closing), or the "
                      "data port reached another controller.";
    case Movra::DataRoute::CommandChannel:
    case Movra::DataRoute::NotAsked:
    case Movra::DataRoute::Handle:
    case Movra::DataRoute::Unknown:
        return {};
    }
    return {};
}
