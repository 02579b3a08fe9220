/*
 * Keeps the simulator's whole command set as one constant list of rows and gives callers three
 * views of it: the full list, one row by exact name, and the set of names answered at one kind of
 * place. A row ties a name to the kind of place that answers it, to up to two member functions of
 * the core, and to its reference text. The list is built once, at the first request, and is
 * read-only afterwards, so every caller shares the same rows and may keep pointers to them. The
 * lookup is a binary search, so the rows must stay in ascending order of name.
 */
#include "SimCommandTable.h"

#include "SimCore.h"

#include <algorithm>
#include <cstring>

namespace movrasim {

namespace {

using I = MovraSim::Impl;
using H = CommandHome;

// Built on first use: other files' statics (the machine's name sets) are made from it.
// clang-format off
const std::vector<CommandEntry>& makeTable() {
// A new row goes where plain character order puts it, not at the end of its group: "REM" stands
// between "RC" and "RP" because 'E' lies between 'C' and 'P'. A misplaced row compiles, but the
// binary search can then miss it or its neighbours. The first function pointer is tried before the
// extensions and the second after them, whatever the row's kind says: AB counts as a machine
// command, yet the core's handler sees it first, while TR and UI count as core commands but have
// only the late handler. A null pointer means that stage passes the command on.
static const std::vector<CommandEntry> table = {
    {"AB", H::MachineMotion, &I::cmdAB, &I::fbDone, "Abort",
     "AB\nAB1",
     "Stops every axis at once, without a deceleration ramp, and ends every program thread that runs.\n\n"
     "AB1 stops the motion the same way but leaves the programs running."},
    {"AC", H::MachineParameter, nullptr, nullptr, "Acceleration",
     "AC n,n,...\nACx=n\nACx=?",
     "Sets the acceleration of each axis in counts per second squared, used by the next moves and jogs. "
     "Values stand in axis order; an empty field leaves its axis as it is. \"?\" in a field reports the value."},
    {"AG", H::MachineParameter, nullptr, nullptr, "Amplifier gain",
     "AG n,n,...\nAGx=n\nAGx=?",
     "Sets the gain setting of each axis's amplifier. The simulated amplifier only keeps the value."},
    {"AM", H::MachineMotion, nullptr, nullptr, "After motion",
     "AM\nAM axes",
     "Holds the acknowledgement (and a program's next line) until the profiled motion of the axes named "
     "has ended; without axes, until all motion has ended, the vector path included."},
    {"BG", H::MachineMotion, nullptr, nullptr, "Begin motion",
     "BG\nBG axes\nBGS",
     "Starts the motion set up for the axes named: a position move (PA or PR), a jog (JG) or a homing (HM). "
     "Without axes every axis that has something to do starts. \"S\" starts the vector path."},
    {"BL", H::MachineParameter, nullptr, nullptr, "Reverse software limit",
     "BL n,n,...\nBLx=n\nBLx=?",
     "Sets the lowest position each axis may be commanded to; a move that would pass it stops there."},
    {"BN", H::Core, &I::cmdAccept, nullptr, "Burn parameters",
     "BN",
     "Keeps the present parameters across a power cycle. The simulator accepts the command; it keeps nothing."},
    {"BP", H::Core, &I::cmdAccept, nullptr, "Burn program",
     "BP",
     "Keeps the program in memory across a power cycle. Accepted; the simulator keeps nothing."},
    {"BV", H::Core, &I::cmdAccept, nullptr, "Burn variables",
     "BV",
     "Keeps the variables and arrays across a power cycle. Accepted; the simulator keeps nothing."},
    {"CB", H::MachineOther, nullptr, &I::fbBit, "Clear bit",
     "CB n",
     "Switches the digital output n off (outputs count from 1). See SB and OP."},
    {"CE", H::MachineParameter, nullptr, nullptr, "Configure encoder",
     "CE n,n,...\nCEx=n\nCEx=?",
     "Sets the encoder type of each axis. The simulated encoder only keeps the value."},
    {"CF", H::Core, &I::cmdCF, nullptr, "Configure messages",
     "CF handle\nCFS",
     "Chooses where the text of MG commands run by a program goes: to the handle named (A to H) on the "
     "unsolicited data channel, or with \"S\" to the channel this command came on."},
    {"CN", H::MachineParameter, nullptr, nullptr, "Configure switches",
     "CN n,n,...\nCNx=n\nCNx=?",
     "Sets the active level of the limit and home switches. The simulator only keeps the value."},
    {"CS", H::MachineMotion, nullptr, nullptr, "Clear sequence",
     "CS\nCSS",
     "Empties the vector buffer of segments not yet run. Refused while the vector path moves."},
    {"CW", H::Core, &I::cmdAccept, nullptr, "Copyright and data adjustment",
     "CW n",
     "Sets whether unsolicited text carries the top bit. The simulator accepts the command and keeps its "
     "own way of marking unsolicited text."},
    {"DA", H::Core, &I::cmdDA, nullptr, "Deallocate arrays",
     "DA name[],name[],...\nDA *[]",
     "Removes the arrays named; \"*\" removes every array."},
    {"DC", H::MachineParameter, nullptr, nullptr, "Deceleration",
     "DC n,n,...\nDCx=n\nDCx=?",
     "Sets the deceleration of each axis in counts per second squared, used when a move or jog slows down "
     "or stops."},
    {"DE", H::MachineParameter, nullptr, nullptr, "Define dual encoder position",
     "DE n,n,...\nDEx=n\nDEx=?",
     "Sets the position of the second (auxiliary) encoder of each axis."},
    {"DH", H::Core, &I::cmdDH, nullptr, "DHCP",
     "DH 0\nDH 1\nDH ?",
     "Switches the controller's own request for an address at power-on off (0) or on (1); \"?\" reports it."},
    {"DL", H::Core, &I::cmdDL, nullptr, "Download program",
     "DL\nDL n",
     "Takes the lines that follow, up to a line holding only a backslash, as the program in memory; with n "
     "they replace the program from line n on. A line longer than the controller takes, or a program with "
     "more lines than it holds, is refused. A program that runs is halted first."},
    {"DM", H::Core, &I::cmdDM, nullptr, "Dimension arrays",
     "DM name[size],name[size],...",
     "Creates arrays of the sizes given, every element 0. A name in use, or more elements than array memory "
     "holds, is refused."},
    {"DP", H::MachineParameter, nullptr, nullptr, "Define position",
     "DP n,n,...\nDPx=n\nDPx=?",
     "Sets the present position of each axis to the value given, without moving it."},
    {"DR", H::Core, &I::cmdDR, nullptr, "Data record rate",
     "DR n\nDR n,handle\nDR 0\nDR ?",
     "Sends the data record every n samples to the handle given (or to this connection's own) on the "
     "unsolicited data channel; 0 stops it. \"?\" reports the period."},
    {"DU", H::Core, &I::cmdAccept, nullptr, "Use data port",
     "DU n",
     "Accepted for compatibility; the simulator always serves its data port."},
    {"EA", H::MachineMotion, nullptr, nullptr, "Cam master",
     "EA axis",
     "Names the axis whose position drives the electronic cam."},
    {"EB", H::MachineOther, nullptr, nullptr, "Enable cam",
     "EB 1\nEB 0\nEB ?",
     "Switches the electronic cam on or off; switching it off disengages every slave."},
    {"EG", H::MachineParameter, nullptr, nullptr, "Engage cam",
     "EG n,n,...\nEGx=n\nEGx=?",
     "Engages each slave axis to the cam when the master passes the position given. \"?\" reports whether "
     "it is engaged."},
    {"EI", H::Core, &I::cmdEI, nullptr, "Enable interrupts",
     "EI mask,mask,handle",
     "Sends interrupt status bytes to the handle named in the third field, on the unsolicited data "
     "channel."},
    {"EM", H::MachineParameter, nullptr, nullptr, "Cam cycle",
     "EM n,n,...\nEMx=n\nEMx=?",
     "Sets the length of one cam cycle: for the master in counts, for a slave the change over one cycle."},
    {"EO", H::Core, &I::cmdEO, nullptr, "Echo",
     "EO 0\nEO 1",
     "Switches the echo of received characters on the serial line off (0) or on (1)."},
    {"EP", H::MachineOther, nullptr, nullptr, "Cam table interval",
     "EP interval,start\nEP ?,?",
     "Sets the master distance between two rows of the cam table and the master position of its first row."},
    {"EQ", H::MachineParameter, nullptr, nullptr, "Disengage cam",
     "EQ n,n,...\nEQx=n\nEQx=?",
     "Disengages each slave axis from the cam when the master passes the position given."},
    {"ET", H::MachineShape, nullptr, nullptr, "Cam table row",
     "ET[n]=a,b,...",
     "Sets row n of the cam table: the slave positions, in axis order, for the master at the start "
     "position plus n intervals (see EP)."},
    {"FL", H::MachineParameter, nullptr, nullptr, "Forward software limit",
     "FL n,n,...\nFLx=n\nFLx=?",
     "Sets the highest position each axis may be commanded to; a move that would pass it stops there."},
    {"GA", H::MachineParameter, nullptr, nullptr, "Gearing master",
     "GA a,b,...\nGAx=axis\nGAx=?",
     "Names the master axis each axis follows when geared (see GR)."},
    {"GM", H::MachineParameter, nullptr, nullptr, "Gantry mode",
     "GM n,n,...\nGMx=n\nGMx=?",
     "Keeps a geared axis in gear when a stop is commanded (1) or not (0)."},
    {"GR", H::MachineParameter, nullptr, nullptr, "Gear ratio",
     "GR n,n,...\nGRx=n\nGRx=?",
     "Sets the ratio by which each axis follows its master (see GA); 0 takes it out of gear."},
    {"HM", H::MachineMotion, nullptr, nullptr, "Home",
     "HM\nHM axes",
     "Sets the axes named up for a homing, which the next BG starts."},
    {"HX", H::Core, &I::cmdHX, &I::fbDone, "Halt execution",
     "HX\nHX n",
     "Ends the program thread n, or every thread without a number. Motion that runs goes on."},
    {"ID", H::Core, &I::cmdID, nullptr, "Identify",
     "ID",
     "Reports the hardware the controller has, on the families that answer it."},
    {"IH", H::Core, &I::cmdIH, nullptr, "Internet handle",
     "IHx=>-1\nIHS=>-1",
     "Closes handle x (A to H), or with \"S\" the handle this command came on, so that the next peer gets "
     "it."},
    {"IP", H::MachineParameter, nullptr, nullptr, "Increment position",
     "IP n,n,...\nIPx=n",
     "Moves each axis by the distance given at once, from where it is headed now; a move that runs is "
     "lengthened, a still axis starts."},
    {"JG", H::MachineParameter, nullptr, nullptr, "Jog",
     "JG n,n,...\nJGx=n\nJGx=?",
     "Sets the jog speed of each axis in counts per second, signed for the direction; the next BG starts "
     "the jog, and a new value changes a running jog's speed."},
    {"KD", H::MachineParameter, nullptr, nullptr, "Derivative gain",
     "KD n,n,...\nKDx=n\nKDx=?",
     "Sets the derivative gain of each axis's servo loop: it damps the motion."},
    {"KI", H::MachineParameter, nullptr, nullptr, "Integral gain",
     "KI n,n,...\nKIx=n\nKIx=?",
     "Sets the integral gain of each axis's servo loop: it removes a lasting position error."},
    {"KP", H::MachineParameter, nullptr, nullptr, "Proportional gain",
     "KP n,n,...\nKPx=n\nKPx=?",
     "Sets the proportional gain of each axis's servo loop: the stiffness with which it holds its place."},
    {"LA", H::Core, &I::cmdLA, nullptr, "List arrays",
     "LA",
     "Lists the arrays in memory, each as name[size]."},
    {"LC", H::MachineParameter, nullptr, nullptr, "Low current",
     "LC n,n,...\nLCx=n\nLCx=?",
     "Sets the stepper's holding current mode. The simulator only keeps the value."},
    {"LE", H::MachineMotion, nullptr, nullptr, "Linear end",
     "LE",
     "Marks the end of the vector path in the buffer, so that it slows down to its end."},
    {"LI", H::MachineOther, nullptr, nullptr, "Linear segment",
     "LI a,b,...",
     "Adds a straight segment to the vector buffer: the distance of each vector axis (see LM)."},
    {"LM", H::MachineMotion, nullptr, nullptr, "Linear mode",
     "LM axes\nLM ?",
     "Names the axes that take part in the vector path; \"?\" reports the free places in the vector buffer."},
    {"LS", H::Core, &I::cmdLS, nullptr, "List program",
     "LS\nLS from,to",
     "Lists the program in memory, each line with its number."},
    {"MC", H::MachineMotion, nullptr, nullptr, "Motion complete",
     "MC\nMC axes",
     "Holds the acknowledgement (and a program's next line) until the axes named have ended their motion "
     "and stand in position."},
    {"MG", H::Core, &I::cmdMG, nullptr, "Message",
     "MG \"text\", expression{format}, ...",
     "Reports texts and values: a text in double quotes stands as it is; an expression is reported as a "
     "number, with an optional format in braces, e.g. {F4.2} or {Z10}. Operands such as _TPA or _XQ "
     "read the controller's state.\n\n"
     "In a program the report goes where CF says."},
    {"MO", H::MachineMotion, nullptr, nullptr, "Motor off",
     "MO\nMO axes",
     "Switches the servo loop of the axes named off; their motors coast. See SH."},
    {"MT", H::MachineParameter, nullptr, nullptr, "Motor type",
     "MT n,n,...\nMTx=n\nMTx=?",
     "Sets whether each axis drives a servo motor (1, -1) or a stepper (2, -2, 2.5, -2.5)."},
    {"NO", H::Prelude, nullptr, nullptr, "No operation",
     "NO text",
     "Does nothing; the rest of the line is a comment."},
    {"OF", H::MachineParameter, nullptr, nullptr, "Offset",
     "OF n,n,...\nOFx=n\nOFx=?",
     "Adds a fixed motor command in volts to each axis's servo output."},
    {"OP", H::MachineOther, nullptr, &I::fbOP, "Output port",
     "OP n\nOP ?",
     "Sets all digital outputs at once from the bits of n; \"?\" reports them."},
    {"PA", H::MachineParameter, nullptr, nullptr, "Position absolute",
     "PA n,n,...\nPAx=n\nPAx=?",
     "Sets the position each axis moves to at the next BG."},
    {"PR", H::MachineParameter, nullptr, nullptr, "Position relative",
     "PR n,n,...\nPRx=n\nPRx=?",
     "Sets the distance each axis moves at the next BG."},
    {"QD", H::Core, &I::cmdQD, nullptr, "Download array",
     "QD name[],first,last",
     "Takes the values that follow, up to a backslash, into the elements first to last of the array."},
    {"QP", H::Core, &I::cmdQP, nullptr, "Program size",
     "QP",
     "Reports the longest program line and the number of lines the controller takes, on the families that "
     "answer it."},
    {"QR", H::Core, &I::cmdQR, nullptr, "Data record",
     "QR",
     "Reports the data record of this moment, in binary, as the record layout of the family says."},
    {"QU", H::Core, &I::cmdQU, nullptr, "Upload array",
     "QU name[],first,last",
     "Reports the elements first to last of the array."},
    {"QZ", H::Core, &I::cmdQZ, nullptr, "Record sizes",
     "QZ",
     "Reports the number of axes and the sizes of the parts of the data record."},
    {"RC", H::Core, &I::cmdRC, nullptr, "Record",
     "RC n\nRC 0",
     "Starts (n greater than 0) or stops (0) the recording of values into arrays."},
    {"REM", H::Prelude, nullptr, nullptr, "Remark",
     "REM text",
     "Does nothing; the rest of the line is a comment. A line that begins with an apostrophe is one too."},
    {"RP", H::MachineMotion, nullptr, nullptr, "Tell reference position",
     "RP\nRP axes",
     "Reports the position each axis is commanded to be at this moment."},
    {"RS", H::Core, &I::cmdRS, nullptr, "Reset",
     "RS",
     "Resets the controller: programs end, variables and arrays are cleared, every setting returns to its "
     "power-on value."},
    {"SB", H::MachineOther, nullptr, &I::fbBit, "Set bit",
     "SB n",
     "Switches the digital output n on (outputs count from 1). See CB and OP."},
    {"SH", H::MachineMotion, nullptr, nullptr, "Servo here",
     "SH\nSH axes",
     "Switches the servo loop of the axes named on; each holds the position where it stands."},
    {"SP", H::MachineParameter, nullptr, nullptr, "Speed",
     "SP n,n,...\nSPx=n\nSPx=?",
     "Sets the speed of each axis's position moves in counts per second."},
    {"ST", H::MachineMotion, nullptr, &I::fbDone, "Stop",
     "ST\nST axes\nSTS",
     "Stops the motion of the axes named (every axis without letters) with their deceleration. \"S\" "
     "stops the vector path."},
    {"TC", H::Core, &I::cmdTC, nullptr, "Tell error code",
     "TC\nTC1",
     "Reports the code of the last error of this connection, or of the program that ended with an error; "
     "TC1 adds its text. The error is cleared then."},
    {"TD", H::MachineMotion, nullptr, nullptr, "Tell dual encoder",
     "TD\nTD axes",
     "Reports the position of each axis's second encoder."},
    {"TE", H::MachineMotion, nullptr, nullptr, "Tell error",
     "TE\nTE axes",
     "Reports the position error of each axis: where it should be less where it is."},
    {"TI", H::MachineOther, nullptr, nullptr, "Tell inputs",
     "TI\nTI bank",
     "Reports the eight digital inputs of the bank given (0 to 3) as one number."},
    {"TL", H::MachineParameter, nullptr, nullptr, "Torque limit",
     "TL n,n,...\nTLx=n\nTLx=?",
     "Limits each axis's motor command to the volts given."},
    {"TM", H::Core, &I::cmdTM, nullptr, "Sample time",
     "TM n\nTM ?",
     "Sets the servo sample time in microseconds (250 to 20000); \"?\" reports it."},
    {"TP", H::MachineMotion, nullptr, nullptr, "Tell position",
     "TP\nTP axes",
     "Reports the encoder position of each axis."},
    {"TR", H::Core, nullptr, &I::fbTR, "Trace",
     "TR 0\nTR 1",
     "Switches the tracing of program lines off (0) or on (1). Accepted; the simulator traces nothing."},
    {"TT", H::MachineMotion, nullptr, nullptr, "Tell torque",
     "TT\nTT axes",
     "Reports the motor command of each axis in volts."},
    {"TV", H::MachineMotion, nullptr, nullptr, "Tell velocity",
     "TV\nTV axes",
     "Reports the speed of each axis in counts per second."},
    {"UI", H::Core, nullptr, &I::fbUI, "User interrupt",
     "UI n",
     "Sends the interrupt status of user interrupt n (0 to 15) to the handle named by EI."},
    {"UL", H::Core, &I::cmdUL, nullptr, "Upload program",
     "UL",
     "Reports the program in memory, ended by Ctrl-Z."},
    {"VA", H::MachineOther, nullptr, nullptr, "Vector acceleration",
     "VA n\nVA ?",
     "Sets the acceleration of the vector path."},
    {"VD", H::MachineOther, nullptr, nullptr, "Vector deceleration",
     "VD n\nVD ?",
     "Sets the deceleration of the vector path."},
    {"VS", H::MachineOther, nullptr, nullptr, "Vector speed",
     "VS n\nVS ?",
     "Sets the speed along the vector path."},
    {"WH", H::Core, &I::cmdWH, nullptr, "Which handle",
     "WH",
     "Reports the handle this connection has (IHA to IHH), or RS232 on the serial line."},
    {"WT", H::MachineOther, nullptr, nullptr, "Wait",
     "WT n",
     "Holds the acknowledgement (and a program's next line) for n milliseconds."},
    {"XQ", H::Core, &I::cmdXQ, nullptr, "Execute program",
     "XQ\nXQ #label\nXQ #label,thread",
     "Runs the program in memory from its first line or from the label given, in thread 0 or the thread "
     "given."},
};
// Hands out a reference to the function's own static, which lives until the program exits. The
// names, titles and texts in the rows are string literals, so a pointer taken from a row needs no
// copy and nobody has to free it.
return table;
}
// clang-format on

} // namespace

// The way in for code outside this unit, since the builder above has internal linkage. It can be
// called at any time, also while other units still set up their own statics, because the call
// itself triggers the construction; the language guarantees that this happens once even if two
// threads arrive together. A plain global vector would give no such promise about order and could
// be read while still empty.
const std::vector<CommandEntry>& commandTable() {
    return makeTable();
}

// Finds the row whose name equals the argument exactly, or returns null, which callers must test
// before they use the row. Case counts, and a prefix is no match: "REM" finds its row, but "RE"
// finds nothing. The command language looks up only the first two characters of what was typed, so
// this row is never reached from there; remarks are recognised by their shape earlier. The pointer
// returned belongs to the shared table and must not be deleted.
const CommandEntry* findCommand(const std::string& name) {
    // Bound as a reference on purpose. With a copy of the vector here, the address returned at the
    // end would point into a local object that is destroyed on return, and each lookup would also
    // copy every row.
    const std::vector<CommandEntry>& table = commandTable();
    // Finds the first row whose name is not less than the one sought. The comparison must use the
    // same order in which the rows are written. The row's name is a plain character pointer and
    // the sought one a std::string, so the operator compares the characters; between two plain
    // pointers it would compare addresses, and the search would be meaningless. With fewer than
    // 128 rows it takes at most seven comparisons, so calling it for each command costs little.
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const CommandEntry& e, const std::string& n) { return e.name < n; });
    // The search gives a position, not a match, so both tests are needed, in this order. For "ZZ"
    // it yields the end, which must not be dereferenced. For "RE" it yields the "REM" row, the
    // first one not less than "RE", and the comparison of names then turns that into null. The
    // expression &*it changes the iterator into a plain pointer to the row.
    return it != table.end() && it->name == name ? &*it : nullptr;
}

// Collects the names of all rows of one kind, for code that has to recognise commands by kind
// rather than look them up singly. Only the kind decides, not the handlers: MachineMotion includes
// AB although the core has a handler for it, and Core includes TR and UI although their handlers
// come after the extensions. MachineShape yields just "ET", and Prelude yields "NO" and "REM".
// Moving a row to another kind therefore changes the answer here as well.
std::set<std::string> commandNames(CommandHome home) {
    // The set holds its own std::string copies, so the result does not depend on the table and the
    // caller may change it freely. A kind without rows gives an empty set, which is not an error.
    // A name entered twice under one kind would collapse into one element, so the size of the set
    // cannot reveal duplicate rows.
    std::set<std::string> names;
    // Goes through the whole table, because rows are sorted by name and those of one kind lie
    // scattered among the others. Nothing is remembered between calls: each one scans and
    // allocates again. Code that needs the names for every command it handles does better to keep
    // the set than to ask for it each time.
    for (const CommandEntry& e : commandTable())
        if (e.home == home)
            names.insert(e.name);
    // Returned by value, so each caller owns its set; the local one is moved or built in place,
    // not copied element by element.
    return names;
}

} // namespace movrasim
