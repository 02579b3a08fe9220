// The parsed form of an address string: the controller's address and the connection options.
#pragma once

#include "Movra.h"

#include <span>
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

// One connection option of the address string, declared once: the parser, optionString and the
// option help (MovraTools) all read it from connectionOptions(). A new option is one row there.
struct ConnectionOption {
    enum class Takes {
        Baud,      // no word: a whole number of at least 1 anywhere in the string
        Flag,      // the word alone switches `flag` on
        Number,    // the next token as a whole decimal number into `number` (anything else reads 0)
        Text,      // the next token as it is into `text`
        OffSwitch, // the next token, always taken: "0" switches `flag` off
        Refusal,   // the word refuses the whole string (OFFLINE)
    };
    const char* word = ""; // compared case-blind
    Takes takes = Takes::Flag;
    int ConnectionSettings::*number = nullptr;
    bool ConnectionSettings::*flag = nullptr;
    std::string ConnectionSettings::*text = nullptr;
    // optionString writes it, in the order of the rows, when its field differs from the default.
    bool written = false;

    // The option help: the row's place (ascending, a blank row wherever the tens change), what it
    // does, how it is typed, its default (null: the word and the default value), and the traits of
    // the buses it means something on (movrabus::, MovraBus.h; 0: every bus). An option the help
    // leaves out says why in notInHelp instead (ConnectionSettingsTest fails for one that says
    // neither).
    int helpRow = 0;
    const char* helpName = nullptr;
    const char* helpSyntax = nullptr;
    const char* helpDefault = nullptr;
    unsigned appliesTo = 0;
    const char* notInHelp = nullptr;

    // The buses it means something on, bit 1 << bus, from the buses' rows.
    MOVRA_EXPORT unsigned buses() const;
};

// Every option, in the order optionString writes them.
MOVRA_EXPORT std::span<const ConnectionOption> connectionOptions();
