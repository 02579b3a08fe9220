// The parsed form of an address string: the controller's address and the connection options.
#pragma once

#include "Movra.h"

#include <string>
#include <vector>

class MOVRA_EXPORT ConnectionSettings {
public:
    ConnectionSettings();

    // Fills the fields from an address string; may read a ".con" file or ask the connection
    // chooser. Throws the 4000, 5000 and 5001 texts. A text that comes from a document (a
    // project) rather than from the engineer's typing, and the content of every connection file,
    // name no debug trail: a "-d" there goes to documentTrail instead of debugTarget.
    void parse(const std::string& text, bool document = false);

    // The canonical connection text: the address and every option that is not at its default.
    std::string optionString() const;

    // The connection chooser, installed by the dialogs library. Returns false when cancelled,
    // otherwise puts the chosen connection text into `chosen`.
    using ChooserHook = bool (*)(int bootpServerPort, int bootpClientPort, std::string& chosen);
    static void setChooserHook(ChooserHook hook);
    static ChooserHook chooserHook();

    std::string address;
    int baud = 115200;
    bool silent = false;
    std::string debugTarget;
    int timeout_ms = 500;
    int longTimeout_ms = 10000;
    int commandPort = 23;
    bool udpCommands = false;
    int dataPort = 0;
    int bindPort = 0;
    bool interrupts = true;
    bool messages = true;
    bool records = true;
    int bootpServerPort = 67;
    int bootpClientPort = 68;
    // The debug trail a document or a connection file named: never opened, only told.
    std::string documentTrail;

private:
    // files: the connection files that led here, outermost first, for refusing a loop.
    void parse(const std::string& text, std::vector<std::string>& files, bool document);
};
