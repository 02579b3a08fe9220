// How a reply on the command channel ends: the forms its commands can print, matched byte by byte.
#pragma once

#include "Movra.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The end rules of one reply, applied to its bytes as they come.
// A command line's reply (acknowledgement ":", or none, with terminator CR or CR LF) ends by what
// its commands can answer, known from the line itself: an "MG" prints its string literals (which
// may hold ":", "?", ">" or ";"), values (which never hold them) and a line end unless "{N}" asks
// for none; listing and report commands print lines of text, in which ":" ends the answer only
// where a line starts; every other command prints numbers or nothing. Each answer ends with ":".
// The bytes are matched against that form as they come, so the reply ends at the byte that ends
// it, however the bytes are split, and what follows it is known to be no part of it.
//  - "?" where the form has no place for it is the controller's error prompt;
//  - ">" where the form has no place for it, or first of all while the controller is known to be
//    in its monitor, is the monitor's prompt; elsewhere it is no prompt;
//  - a line that starts where an answer may start but cannot begin that answer is program text
//    (a controller that marks no message text with the top bit): it is handed out as message
//    text, never taken into the reply;
//  - bytes that fit no place of the form, or a reply that fits two ways (a string variable
//    holding ":"), cannot be told apart from what follows: the scan ends as Unfit.
// Other replies (acknowledgements of the transfers, the monitor's ">", "$") end by the rules tested
// at the end of each read: the reply ends with the acknowledgement (as often as the line has
// commands, when counted), with "?" (not in a listing) or begins with "?", or ends with ">".
class MOVRA_EXPORT ReplyScan {
public:
    enum class End { Open, Done, Error, Monitor, Unfit };
    ReplyScan() = default;
    // commands: acknowledgements the reply needs (0: the first reply ending with one will do).
    ReplyScan(std::string ack, bool listing, size_t commands);
    // The reply of a command line, by the forms of its commands. inMonitor: the controller was in
    // its monitor when the line went out.
    static ReplyScan forLine(const std::string& line, bool inMonitor);
    // The reply of a formed scan goes on with the answers of another command line (sent behind it
    // before any of its bytes came).
    void append(const std::string& line);
    // Takes bytes up to the one that ends the reply (all of them when none does) and returns how
    // many it took.
    size_t take(const char* data, size_t size);
    End end() const { return m_end; }
    // Program text found among the reply's bytes (complete lines), in arrival order; taken once.
    std::string takeProgramText() { return std::exchange(m_program, std::string()); }
    // Whether bytes of a program text line are still open (no line end yet).
    bool inProgramText() const { return m_inProgram; }
    // The bytes of that open line.
    const std::string& programLine() const { return m_line; }
    // Answers that hold this text are no part of the reply (the library's own markers, answered
    // twice): they are dropped where they stand.
    void dropAnswersHolding(std::string text) { m_foreign = std::move(text); }
    // What was dropped so, and forgets it.
    std::string takeDropped() { return std::exchange(m_dropped, std::string()); }
    const std::string& text() const { return m_text; }
    std::string& text() { return m_text; }
    const std::string& ack() const { return m_ack; }
    // Whether the reply is matched against the forms of its commands.
    bool formed() const { return m_formed; }

    // The commands of a line: its ";"-separated parts, a ";" inside double quotes being text.
    static std::vector<std::string> commandsOf(const std::string& line);

    // One place of a line's answer form.
    struct Place {
        enum Kind : uint8_t { Literal, Value, Numbers, Text, Listing, String, LineEnds, Ack };
        Kind kind;
        char c = 0;         // Literal: the byte
        bool first = false; // the first place of a command's answer
    };
    // The form of one command's answer, acknowledgement included.
    static void formOf(const std::string& command, std::vector<Place>& form);

private:
    void judge();
    size_t takeFormed(const char* data, size_t size);
    bool literalNext(char b) const;
    void closure(std::vector<int>& states) const;
    std::string m_ack = ":";
    bool m_listing = false;
    size_t m_commands = 1;
    bool m_formed = false;
    bool m_inMonitor = false;
    std::string m_text;
    size_t m_acks = 0;       // acknowledgements counted so far (unformed replies)
    size_t m_lastAckEnd = 0; // where the last one counted ends (no overlap)
    std::vector<Place> m_form;
    std::vector<int> m_states;      // place * 2 + sub-state, closed under empty moves
    std::vector<int> m_next;        // the states after the byte being taken (kept for its room)
    std::vector<int> m_startStates; // the states where the answer being read started
    size_t m_answerStart = 0;       // where in m_text it started
    bool m_inProgram = false;
    bool m_skipAck = false; // a dropped marker answer's acknowledgement is still to come
    std::string m_line;     // the program text line being read
    std::string m_program;
    std::string m_foreign;
    std::string m_dropped;
    End m_end = End::Open;
};
