// The simulator's commands in one table: who answers each (the core's handlers, or the machine
// extension by the kind of command), and the reference text that the command reference is made of.
// The core dispatches through this table and the machine routes each command by the kind its row
// gives; a row needs a handler where it points (the core's, or the machine's for its kind: tests walk
// the table for both), so the reference cannot speak of a command the simulator does not answer, or
// miss one it does. A command the simulator takes and does nothing with says so in its row: the core's
// handler cmdAccept.
#pragma once

#include "MovraSim.h"

#include <string>
#include <vector>

namespace movrasim {

namespace simcore {
struct Client;
struct Result;
} // namespace simcore

// Where a command is answered.
enum class CommandHome {
    Core,             // the core's handlers in the table
    Prelude,          // by its shape, before the table is asked (comments)
    MachineMotion,    // the machine: axis letters follow the name ("BG AB", "SH")
    MachineParameter, // the machine: values per axis ("KP 10,,5", "KPA=10", "KPA=?")
    MachineOther,     // the machine: a value of its own ("WT 100", "VS 2000")
    MachineShape,     // the machine recognises it by its shape ("ET[n]=...")
};

// A core handler: the whole command, the text after its two-letter name (blanks trimmed) and the
// reply. Returns false when the command is not the core's after all.
using CoreHandler = bool (MovraSim::Impl::*)(simcore::Client& c, const std::string& text,
                                             const std::string& args, simcore::Result& r);

struct CommandEntry {
    const char* name; // two letters, as typed
    CommandHome home;
    CoreHandler core;     // asked before the extensions (nullptr: none)
    CoreHandler fallback; // asked when no extension took the command (nullptr: none)
    const char* title;    // a few words for lists
    const char* syntax;   // the forms it is typed in, one per line
    const char* text;     // what it does; paragraphs separated by blank lines; plain ASCII
};

// Sorted by name; one entry per name.
const std::vector<CommandEntry>& commandTable();
const CommandEntry* findCommand(const std::string& name);

} // namespace movrasim
