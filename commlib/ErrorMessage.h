// Error texts of the library. Every failure is thrown by value as a std::string holding
// "NNNN KIND ERROR.  details\n"; callers read the leading number through code() and the
// class tests below, the shell compares 5000 and 5001 whole, so the texts are exact to the byte.
//
//   1xxx timeout   2xxx command   3xxx monitor   4xxx file
//   5xxx open      6xxx wrong bus 7xxx invalid input  8xxx warning
#pragma once

#include <algorithm>
#include <string>

namespace movraerr {

// The leading number of an error text; 0 when the text does not start with four digits.
inline int code(const std::string& e) {
    if (e.size() < 4)
        return 0;
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (e[size_t(i)] < '0' || e[size_t(i)] > '9')
            return 0;
        n = n * 10 + (e[size_t(i)] - '0');
    }
    return n;
}
// A reply that did not come in time, or a channel that closed (1xxx).
inline bool isTimeout(const std::string& e) {
    return code(e) / 1000 == 1;
}
// The controller answered "?" (2xxx).
inline bool isCommandError(const std::string& e) {
    return code(e) / 1000 == 2;
}
// The controller answered with its monitor's prompt ">" (3xxx).
inline bool isMonitorError(const std::string& e) {
    return code(e) / 1000 == 3;
}

// Bytes from a reply, a file or a command as an error text shows them: a control byte by its
// caret name ("^F" for 0x06, "^@" for NUL, "^[" for ESC, "^?" for DEL), which a screen would draw
// as an empty box or not at all. Line feeds and tabs stay, and a CR (or CR LF) is a line end, unless
// the text must stay on one line: then they are named as well.
inline std::string shownBytes(const std::string& bytes, bool oneLine = false) {
    std::string shown;
    shown.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!oneLine && (c == '\n' || c == '\t')) {
            shown += char(c);
        } else if (!oneLine && c == '\r') {
            if (i + 1 == bytes.size() || bytes[i + 1] != '\n')
                shown += '\n';
        } else if (c < 0x20 || c == 0x7f) {
            shown += '^';
            shown += char(c ^ 0x40);
        } else {
            shown += char(c);
        }
    }
    return shown;
}

// How command texts name the failing call: the line cut to 80 characters, CR shown as LF.
inline std::string commandCall(const std::string& command) {
    std::string q = command.substr(0, 80);
    std::replace(q.begin(), q.end(), '\r', '\n');
    return "Movra::command(\"" + shownBytes(q) + "\")";
}
inline std::string commandWriteTimeout(const std::string& command, int ms) {
    return "1010 TIMEOUT ERROR.  " + commandCall(command) + " took longer than " + std::to_string(ms) +
           " ms to write\n";
}
// What a command that went out and got no answer in time may still do.
inline const std::string mayStillRun = "  The command may still run when the controller answers.";
// got: what had come of the reply, "" or "  Got\n" and the text.
inline std::string commandReadTimeout(const std::string& command, int ms, const std::string& ack,
                                      const std::string& got) {
    return "1011 TIMEOUT ERROR.  " + commandCall(command) + " took longer than " + std::to_string(ms) +
           " ms to read " + ack + " response." + mayStillRun + got + "\n";
}
// Why a command was held back: the replies of earlier commands had not come within one timeout.
inline const std::string notAnsweredSince =
    "the controller has not answered since an earlier command that timed out";
inline std::string commandNotSent(const std::string& command) {
    return "1010 TIMEOUT ERROR.  " + commandCall(command) + " was not sent: " + notAnsweredSince + "\n";
}
inline std::string commandReplyTooLong(const std::string& command, size_t maxReply, const std::string& ack,
                                       const std::string& got) {
    return "1011 TIMEOUT ERROR.  " + commandCall(command) +
           " stopped reading: the reply was too long (more than " + std::to_string(maxReply) +
           " bytes without " + ack + " response)." + mayStillRun + got + "\n";
}
// details: "" or "  TC1 returned \"...\"".
inline std::string commandRefusedByController(const std::string& command, const std::string& ack,
                                              const std::string& details) {
    return "2010 COMMAND ERROR.  " + commandCall(command) + " got ? instead of " + ack + " response." +
           details + "\n";
}
// A reply whose bytes do not fit what the command can answer: where its answer ends cannot be told.
inline std::string commandReplyUnfit(const std::string& command, const std::string& got) {
    return "2011 COMMAND ERROR.  " + commandCall(command) +
           " got a reply that does not fit the command; it is discarded up to the controller's next "
           "answer.  Got\n" +
           got + "\n";
}
// A program text holding bytes that the controller marks as message text when it gives them back.
inline std::string programTopBit(const std::string& shown) {
    return "7065 INVALID CHARACTER ERROR.  Movra::programDownload() can't download program with "
           "characters above 127 (" +
           shown + "): the controller gives them back as message text.  Use {^n} in MG commands\n";
}
// An upload during which bytes with the top bit set came: program text or message text, no telling.
inline std::string uploadTopBit(size_t count) {
    return "7066 INVALID CHARACTER ERROR.  Movra::programUpload() got " + std::to_string(count) +
           " bytes above 127, which the controller also uses for message text; they went to "
           "Movra::message() and the program is not complete\n";
}
inline std::string commandGotMonitor(const std::string& command, const std::string& ack,
                                     const std::string& reply) {
    return "3010 MONITOR ERROR.  " + commandCall(command) + " got > instead of " + ack + " response.  Got\n" +
           reply;
}

inline const std::string cancelled =
    "5000 OPEN ERROR.  User cancelled connection from dialog in Movra::Movra()\n";
inline const std::string offline = "5001 OPEN ERROR.  OFFLINE specified to Movra::Movra()\n";
inline const std::string commandRefused =
    "7020 INVALID COMMAND ERROR.  DL, UL, ED, and QD are not allowed from Movra::command()\n";
inline const std::string interruptRs232 =
    "6040 WRONG BUS ERROR.  Movra::interrupt() not supported.  Use Movra::message()\n";
inline const std::string recordRs232 =
    "6150 WRONG BUS ERROR.  Movra::record(\"DR\") not supported on RS-232.  "
    "Use Ethernet or Movra::record(\"QR\")\n";
inline const std::string recordsStartRs232 =
    "6140 WRONG BUS ERROR.  Movra::recordsStart() isn't allowed via RS-232.  Use Ethernet\n";
inline const std::string recordsStartSubFamily =
    "6140 WRONG BUS ERROR.  Movra::recordsStart() isn't allowed via ZRCQUxT.\n";
inline const std::string recordsStartNoHandle = "6140 WRONG BUS ERROR. All Ethernet handles are used\n";

// File texts name the file in the file system's bytes and end with the system's reason
// (reason: strerror's text, "No such file or directory").
inline std::string fileOpen(const std::string& name, const std::string& reason) {
    return "4000 FILE ERROR.  Movra::Movra() failed to open file " + shownBytes(name, true) + ": " + reason +
           "\n";
}
inline std::string pciOpen(const std::string& address) {
    return "5002 OPEN ERROR.  Movra::Movra() failed to open PCI device " + shownBytes(address, true) + "\n";
}
inline std::string serialOpen(const std::string& address) {
    return "5003 OPEN ERROR.  Movra::Movra() failed to open RS-232 port " + shownBytes(address, true) + "\n";
}
inline std::string ethernetOpen(const std::string& address, const std::string& subnetNote) {
    return "5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host " + shownBytes(address, true) +
           subnetNote + "\n";
}
inline std::string messageTimeout(int ms) {
    return "1030 TIMEOUT ERROR.  Movra::message() took longer than " + std::to_string(ms) +
           " ms to read MG\n";
}
inline std::string interruptTimeout(int ms) {
    return "1040 TIMEOUT ERROR.  Movra::interrupt() took longer than " + std::to_string(ms) +
           " ms to read status\n";
}
// A timeout-class code whose text says that the channel is gone rather than slow: `what` is the
// failing operation as the other texts of the code name it, `action` what could not be done.
inline std::string connectionClosed(const char* code, const std::string& what, const std::string& action) {
    return std::string(code) + " TIMEOUT ERROR.  " + what + " could not " + action +
           ": the controller closed the connection\n";
}
inline std::string sourceFileOpen(const std::string& name, const std::string& reason) {
    return "4180 FILE ERROR.  Movra::setSource() failed to open file " + name + ": " + reason + "\n";
}
// why: ": not a regular file" or ": larger than N bytes".
inline std::string sourceFileRefused(const std::string& name, const std::string& why) {
    return "4180 FILE ERROR.  Movra::setSource() refused file " + name + why + "\n";
}

// Records ("DR" from the data channel or the card, "QR" on the command channel).
inline std::string recordCardTimeout(int ms, int bytes) {
    return "1150 TIMEOUT ERROR.  Movra::record(\"DR\") took longer than " + std::to_string(ms) +
           " ms to read " + std::to_string(bytes) + " bytes\n";
}
inline std::string recordStreamTimeout(int ms, int bytes) {
    return "1151 TIMEOUT ERROR.  Movra::record(\"DR\") took longer than " + std::to_string(ms) +
           " ms to read " + std::to_string(bytes) + " bytes\n";
}
inline const std::string recordQueryNotSent =
    "1152 TIMEOUT ERROR.  Movra::record(\"QR\") was not sent: " + notAnsweredSince + "\n";
// Text without a record header beyond the bound: ms is the time it took, not the timeout.
inline std::string recordQueryFlood(long long ms, size_t maxReply) {
    return "1153 TIMEOUT ERROR.  Movra::record(\"QR\") stopped reading after " + std::to_string(ms) +
           " ms: more than " + std::to_string(maxReply) + " bytes came without a record.  Got 0 bytes\n";
}
inline std::string recordQueryWriteTimeout(int ms) {
    return "1152 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than " + std::to_string(ms) +
           " ms to write\n";
}
// firmwareHint: no byte came from a card, whose firmware may predate "QR".
inline std::string recordQueryReadTimeout(int ms, size_t need, size_t got, bool firmwareHint) {
    std::string text = "1153 TIMEOUT ERROR.  Movra::record(\"QR\") took longer than " + std::to_string(ms) +
                       " ms to read " + std::to_string(need) + " bytes.  Got " + std::to_string(got) +
                       " bytes\n";
    if (firmwareHint)
        text += "Upgrade firmware:  https://www.movra.example/firmware\n";
    return text;
}

// Connection strings and files.
// why: ": connection files nest deeper than N" or ": connection files name each other in a
// loop", chain: the files in the order they named each other.
inline std::string connectionFileRefused(const std::string& name, const std::string& why) {
    return "4000 FILE ERROR.  Movra::Movra() refused connection file " + shownBytes(name, true) + why + "\n";
}
// name with each NUL shown as "\0".
inline std::string debugFileNul(const std::string& name) {
    return "4000 FILE ERROR.  Movra::Movra() refused debug file \"" + shownBytes(name, true) +
           "\": the name holds a NUL character\n";
}
// A trail path typed with blanks and no quotes: rest is what followed the part taken as the path.
inline std::string debugFileSplit(const std::string& name, const std::string& rest) {
    return "4000 FILE ERROR.  Movra::Movra() refused debug file \"" + shownBytes(name, true) +
           "\": the words \"" + shownBytes(rest, true) +
           "\" follow it.  A path with blanks goes in double quotes: -d \"...\"\n";
}
inline std::string addressNul(const std::string& address) {
    return "5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host \"" + shownBytes(address, true) +
           "\": the address holds a NUL character\n";
}

// Array and firmware transfers.
// reason: the system's, as for fileOpen.
inline std::string arrayUploadFileOpen(const std::string& file, const std::string& reason) {
    return "4110 FILE ERROR.  Movra::arrayUploadFile() failed to open file " + file + ": " + reason + "\n";
}
inline std::string arrayDownloadFileOpen(const std::string& file, const std::string& reason) {
    return "4112 FILE ERROR.  Movra::arrayDownloadFile() failed to open file " + file + ": " + reason + "\n";
}
// why: ": not a regular file" or ": larger than N bytes".
inline std::string arrayDownloadFileRefused(const std::string& file, const std::string& why) {
    return "4112 FILE ERROR.  Movra::arrayDownloadFile() refused file " + file + why + "\n";
}
inline std::string arrayTooShortWhileRecording(const std::string& name) {
    return "7121 INVALID ARRAY DOWNLOAD ERROR. Movra::arrayDownloadFile() does not modify " + name +
           " while RC is running.";
}
// operation: the Movra call, without "Movra::" and "()"; shown: the name on one line.
inline std::string arrayNameRefused(const std::string& operation, const std::string& shown) {
    return "7122 INVALID ARRAY NAME ERROR.  Movra::" + operation + "() refuses array name \"" + shown +
           "\": a name is a letter followed by letters, digits or underscores\n";
}
inline std::string firmwareFileOpen(const std::string& file, const std::string& reason) {
    return "4130 FILE ERROR.  Movra::firmwareDownloadFile() failed to open file " + file + ": " + reason +
           "\n";
}
// why: ": not a regular file" or ": larger than N bytes".
inline std::string firmwareFileRefused(const std::string& file, const std::string& why) {
    return "4130 FILE ERROR.  Movra::firmwareDownloadFile() refused file " + file + why + "\n";
}
inline const std::string firmwareOverEthernet =
    "6130 WRONG BUS ERROR.  Movra::firmwareDownloadFile() isn't allowed via Ethernet.  Use RS-232\n";

// Program downloads. unidentified is thrown as a QString (see Movra.h).
inline constexpr const char* unidentified = "7062 INVALID LENGTH ERROR.  Unable to identify controller\n";
inline constexpr const char* moving = "7064 INVALID DOWNLOAD ERROR.  Download not valid while moving";
inline const std::string programBackslash =
    "7060 INVALID CHARACTER ERROR.  Movra::programDownload() can't download program with backslash \\ "
    "character.  Use {^92} in MG commands\n";
inline std::string programLineTooLong(const std::string& line, long columns) {
    return "7061 INVALID LENGTH ERROR.  Movra::programDownload() can't compress line \"" +
           shownBytes(line, true) + "\" of " + std::to_string(columns) + " columns or more\n";
}
inline std::string compressedProgramTooLong(long lines, long columns) {
    return "7062 INVALID LENGTH ERROR.  Movra::programDownload() can't download compressed program with more "
           "than " +
           std::to_string(lines) + " lines by " + std::to_string(columns) +
           " columns.  Contact Movra for special memory expansion firmware\n";
}
inline std::string programTooLongUncompressed(int lines, int columns) {
    return "7063 INVALID LENGTH ERROR.  Movra::programDownload() can't download program with more than " +
           std::to_string(lines) + " lines by " + std::to_string(columns) +
           " columns because compression is disabled\n";
}
// Not a failure: the program went down, compressed.
inline std::string compressionWarning(int lines, int columns) {
    return "8060 COMPRESSION WARNING.  Movra::programDownload() modified program to fit in " +
           std::to_string(lines) + " lines by " + std::to_string(columns) + " columns (check LS)\n";
}
// 8xxx.
inline bool isWarning(const std::string& e) {
    return code(e) / 1000 == 8;
}

} // namespace movraerr
