/*
 * Parses the text commands sent to the simulated machine and carries them out on its axes, vector
 * path, cam, outputs and variables. handle() locks, brings the state up to the present and passes
 * the command to dispatch(), which picks one of a few families by the command table or by the
 * command's shape; each family finds its handler in a static map. Numbers go through evaluate(),
 * which resolves names with operand(), and most queries read through operand() too. Handlers run
 * with mutex_ held and take no lock. NotMine hands a command back to the core, Pending leaves an
 * entry in waits_ for ready() to judge.
 */
#include "SimMachine.h"

#include "SimMachineAxis.h"

#include "sim/SimCommandTable.h"
#include "sim/SimExpression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace movrasim {

namespace {

using lang::isVariableName;
using lang::trim;

// Axis letter to index as the machine reads it: the letters of every command, N the pulse-train
// axis, S the vector path.
int axisIndex(char c) {
    // N and S are taken before the general lookup. S gives 9, one past the last entry of axes_, so
    // callers must sort it out before they index an axis. A negative result means no axis.
    if (c == 'N')
        return kAxisN;
    if (c == 'S')
        return kMasterS;
    return lang::axisIndex(c);
}

std::vector<std::string> splitFields(const std::string& s) {
    return lang::splitTopLevel(s, ',');
}

// Integer values as the controller prints interrogations: " 1000, -5".
std::string formatCounts(const std::vector<double>& values) {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            s += ",";
        // The blank precedes each value, the first included, and llround rounds halves away from
        // zero: 1000 and -4.6 give " 1000, -5".
        s += " " + std::to_string(std::llround(values[i]));
    }
    return s + "\r\n";
}

// A number in the default message format: four decimals, a blank in place of a plus sign.
std::string formatNumber(double v) {
    return lang::formatValue(v, "");
}

// A number under a "{Fn.m}" format (four decimals unless given) or "{Zn.m}" (none unless given,
// the value cut toward zero).
std::optional<std::string> formatWith(double v, const std::string& fmt) {
    // A bare "F" or "Z" is refused; at least one more character must follow.
    if (fmt.size() < 2 || (fmt[0] != 'F' && fmt[0] != 'Z'))
        return std::nullopt;
    int decimals = fmt[0] == 'Z' ? 0 : 4;
    const size_t dot = fmt.find('.');
    // Apart from the first dot only digits may follow the letter, so a second dot is refused. The
    // digits before the dot are checked but do not pad the result: 3.14159 under "F8.2" gives
    // "3.14".
    for (size_t i = 1; i < fmt.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(fmt[i])))
            return std::nullopt;
    if (dot != std::string::npos)
        decimals = std::min(std::atoi(fmt.c_str() + dot + 1), 10);
    // "%.0f" would round 2.7 to 3, so the fraction is cut off first and "Z" gives 2.
    if (fmt[0] == 'Z' && decimals == 0)
        v = std::trunc(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    // Cutting -0.4 toward zero leaves a negative zero, which would print as "-0".
    return std::string(buf) == "-0" ? std::string("0") : std::string(buf);
}

} // namespace

// ---- commands -------------------------------------------------------------------------------

SimResult SimMachine::error(SimReply& reply, int code, const std::string& text) {
    // Returns Error so that a handler can fill the reply and leave in a single statement.
    reply.errorCode = code;
    reply.errorText = text;
    return SimResult::Error;
}

// Nothing when the text is not an expression or names something the machine does not know.
std::optional<double> SimMachine::evaluate(const std::string& text) {
    try {
        return lang::evaluate(
            text, [this](const std::string& n, const double* index) -> std::optional<double> {
                // A plain name arrives without an index. For an indexed one the name is put
                // together again, its index cut to a whole number, so that "@IN[3]" reaches
                // operand() in the form it looks for.
                if (!index)
                    return operand(n);
                if (n.empty() || n[0] != '@')
                    return std::nullopt; // the machine keeps no arrays
                return operand(n + "[" + std::to_string(static_cast<long long>(*index)) + "]");
            });
    } catch (const std::exception&) {
        // A fault in the expression is thrown by the evaluator; it ends here, and callers see an
        // empty result to refuse or pass on.
        return std::nullopt;
    }
}

// Looks a name up in a fixed order: the clock, single input and output bits, four-character names
// starting with an underscore, then variables. The first three kinds return in their own branch,
// so a variable of such a name would not be found. Expects the state to be up to date, as handle()
// leaves it.
std::optional<double> SimMachine::operand(const std::string& name) {
    if (name == "TIME") // servo samples since start
        return static_cast<double>(currentSample());
    if (name.rfind("@IN[", 0) == 0 || name.rfind("@OUT[", 0) == 0) {
        const bool in = name[1] == 'I';
        // The number starts after "@IN[" (4 characters) or "@OUT[" (5). Bits count from 1: with
        // outputs at 5, binary 101, "@OUT[3]" is 1 and "@OUT[2]" is 0.
        const int bit = std::atoi(name.c_str() + (in ? 4 : 5));
        if (bit < 1 || bit > 32)
            return std::nullopt;
        const uint32_t word = in ? inputs_ : outputs_;
        return (word >> (bit - 1)) & 1u ? 1.0 : 0.0;
    }
    if (name.size() == 4 && name[0] == '_') {
        const std::string op = name.substr(1, 2);
        const char c = name[3];
        if (op == "OP" || op == "TI") {
            if (c < '0' || c > '3')
                return std::nullopt;
            const uint32_t word = op == "OP" ? outputs_ : inputs_;
            // Each digit selects eight bits, 0 the lowest: with outputs at 0x1234, "_OP1" is 0x12,
            // or 18.
            return static_cast<double>((word >> (8 * (c - '0'))) & 0xFFu);
        }
        const int i = axisIndex(c);
        // The vector path has to be answered before axes_ is indexed, since its index lies outside
        // that table.
        if (i == kMasterS) {
            // what the vector path reports
            using PathValue = double (*)(const VectorPath& p);
            static const std::map<std::string, PathValue> path = {
                {"BG", [](const VectorPath& p) { return p.running() ? 1.0 : 0.0; }},
                {"LM", [](const VectorPath& p) { return double(p.freeSlots()); }},
                {"CS", [](const VectorPath& p) { return double(p.done()); }},
                {"VS", [](const VectorPath& p) { return p.speed; }},
                {"VA", [](const VectorPath& p) { return p.accel; }},
                {"VD", [](const VectorPath& p) { return p.decel; }},
                {"VP", [](const VectorPath& p) { return double(p.pathPosition()); }},
            };
            auto f = path.find(op);
            return f != path.end() ? std::optional<double>(f->second(path_)) : std::nullopt;
        }
        if (i < 0)
            return std::nullopt;
        // what an axis reports of its state
        using AxisValue = double (*)(SimMachine & m, int i);
        static const std::map<std::string, AxisValue> state = {
            {"BG", [](SimMachine& m, int i) { return m.axisMoving(i) ? 1.0 : 0.0; }},
            {"TP", [](SimMachine& m, int i) { return std::round(m.encoder(m.axes_[i])); }},
            {"RP", [](SimMachine& m, int i) { return std::round(m.axes_[i].ref()); }},
            {"TE",
             [](SimMachine& m, int i) {
                 const Axis& a = m.axes_[i];
                 return std::round(a.ref() - m.encoder(a));
             }},
            {"TV", [](SimMachine& m, int i) { return std::round(m.axisVelocity(m.axes_[i])); }},
            {"TT", [](SimMachine& m, int i) { return m.axes_[i].plant.volts; }},
            {"TD", [](SimMachine& m, int i) { return std::round(m.auxPosition(i)); }},
            {"DE", [](SimMachine& m, int i) { return std::round(m.auxPosition(i)); }},
            {"MO", [](SimMachine& m, int i) { return m.axes_[i].servo ? 0.0 : 1.0; }},
            {"SC", [](SimMachine& m, int i) { return double(m.axes_[i].stopCode); }},
        };
        // and of its parameters
        static const std::map<std::string, double Axis::*> fields = {
            {"SP", &Axis::sp}, {"AC", &Axis::ac}, {"DC", &Axis::dc}, {"JG", &Axis::jg}, {"KP", &Axis::kp},
            {"KD", &Axis::kd}, {"KI", &Axis::ki}, {"OF", &Axis::of}, {"TL", &Axis::tl}, {"MT", &Axis::mt},
            {"AG", &Axis::ag}, {"LC", &Axis::lc}, {"CE", &Axis::ce}, {"GM", &Axis::gm}, {"BL", &Axis::bl},
            {"FL", &Axis::fl}, {"PA", &Axis::pa}, {"PR", &Axis::pr}, {"GR", &Axis::gr}, {"EM", &Axis::em}};
        // Computed reports come first, stored parameters second. Both maps hold function or member
        // pointers without captured state, so one static copy serves all machines.
        if (auto f = state.find(op); f != state.end())
            return f->second(*this, i);
        if (auto f = fields.find(op); f != fields.end())
            return axes_[i].*(f->second);
        return std::nullopt;
    }
    auto v = variables_.find(name);
    if (v != variables_.end())
        return v->second;
    return std::nullopt;
}

// Entry point for a command from the core. The first update() lets the command act on the state of
// the present; the second takes its effects in before the core goes on.
SimResult SimMachine::handle(const std::string& command, SimReply& reply) {
    std::lock_guard lock(mutex_);
    update();
    // the core keeps "TM" and passes the new servo period on, and "RS" sets it back
    const std::string cmd = trim(command);
    if (cmd == "RS") { // the core's reset: heard, not answered
        servoPeriod_ = kDefaultServoPeriod;
        // Answered NotMine although it was acted on, so that the core still carries out its own
        // reset.
        return SimResult::NotMine;
    }
    if (cmd.size() > 2 && cmd.rfind("TM", 0) == 0 && std::isdigit(static_cast<unsigned char>(cmd[2]))) {
        const int tm = std::atoi(cmd.c_str() + 2);
        // A value outside 250 to 20000 leaves the period as it was; the answer is Done either way.
        if (tm >= 250 && tm <= 20000)
            servoPeriod_ = samplePeriodSeconds(tm);
        return SimResult::Done;
    }
    const SimResult r = dispatch(cmd, reply);
    update();
    return r;
}

SimResult SimMachine::handleAs(CommandHome home, const std::string& command, SimReply& reply) {
    std::lock_guard lock(mutex_);
    update();
    const std::string cmd = trim(command);
    // The rest is cut at the name's real length because substr(2) would throw on a command of
    // fewer than two characters.
    const std::string name = cmd.substr(0, 2), tail = trim(cmd.substr(name.size()));
    switch (home) {
    case CommandHome::MachineMotion:
        return lettersCommand(name, tail, reply);
    case CommandHome::MachineOther:
        return valueCommand(name, tail, reply);
    case CommandHome::MachineParameter:
        return axisParameters(name, tail, reply);
    case CommandHome::MachineShape:
        return cmd.rfind("ET[", 0) == 0 ? camTableRow(cmd, reply) : SimResult::NotMine;
    case CommandHome::Core:
    case CommandHome::Prelude:
        break;
    }
    return SimResult::NotMine;
}

// Sorts a command by shape and table. The order counts: messages and cam rows are recognised by
// their first characters, then the two-letter name is looked up, and an assignment to a variable
// is tried last.
SimResult SimMachine::dispatch(const std::string& cmd, SimReply& reply) {
    if (cmd.size() < 1)
        return SimResult::NotMine;
    // A letter or digit right after "MG" together with an equals sign is left to the tests below,
    // so "MGAIN=5" is not printed as a message.
    if (cmd.rfind("MG", 0) == 0 && (cmd.size() == 2 || !std::isalnum(static_cast<unsigned char>(cmd[2])) ||
                                    cmd[2] == '_' || cmd.find('=') == std::string::npos))
        return message(cmd.substr(2), reply);
    if (cmd.rfind("ET[", 0) == 0)
        return camTableRow(cmd, reply);

    size_t k = 0;
    while (k < cmd.size() && std::isalnum(static_cast<unsigned char>(cmd[k])))
        ++k;
    // The leading run of letters and digits: "SPX=1000" gives the identifier "SPX" and the rest
    // "=1000". The tail handed to command handlers is cut after two characters instead, so there
    // it is "X=1000".
    const std::string ident = cmd.substr(0, k);
    const std::string rest = trim(cmd.substr(k));

    if (ident.size() >= 2) {
        const std::string name = ident.substr(0, 2);
        const std::string tail = cmd.substr(2);
        // "SPEED=1" is a variable, "SPX=1" a command: a command's name is followed by at most one axis
        const bool looksLikeVariable =
            ident.size() > 3 && isVariableName(ident) && !rest.empty() && rest[0] == '=';
        // The command table says which commands are the machine's and of which kind; a handler it
        // names here and the machine lacks leaves the command not the machine's, never taken silently.
        const CommandEntry* entry = looksLikeVariable ? nullptr : findCommand(name);
        switch (entry ? entry->home : CommandHome::Core) {
        case CommandHome::MachineMotion:
            return lettersCommand(name, trim(tail), reply);
        case CommandHome::MachineOther:
            return valueCommand(name, trim(tail), reply);
        case CommandHome::MachineParameter:
            return axisParameters(name, trim(tail), reply);
        // the core's, a comment, or one the machine knows by its shape (below)
        case CommandHome::Core:
        case CommandHome::Prelude:
        case CommandHome::MachineShape:
            break;
        }
    }
    // Reached by names of one character and by names that no machine command claims, as well as by
    // the long ones set apart above.
    if (isVariableName(ident) && !rest.empty() && rest[0] == '=')
        return variableCommand(ident, trim(rest.substr(1)), reply);
    return SimResult::NotMine;
}

// Builds one line from comma-separated items, joined without a separator. Each is a quoted text or
// an expression with an optional format in braces; empty items are skipped, so a bare "MG" answers
// with just the line end.
SimResult SimMachine::message(const std::string& args, SimReply& reply) {
    std::string out;
    for (const std::string& raw : splitFields(trim(args))) {
        std::string item = trim(raw);
        if (item.empty())
            continue;
        // Quoted text is taken before the search for a brace, so a brace inside the quotes is
        // printed as it stands. A lone quote has no closing partner and is refused.
        if (item.front() == '"') {
            if (item.size() < 2 || item.back() != '"')
                return error(reply, kErrArgument, "Invalid argument");
            out += item.substr(1, item.size() - 2);
            continue;
        }
        std::string fmt;
        const size_t brace = item.find('{');
        if (brace != std::string::npos) {
            if (item.back() != '}')
                return error(reply, kErrArgument, "Invalid argument");
            // Drops both braces: "X{F8.2}" has 7 characters with the brace at 1, so 7 - 1 - 2 = 4
            // characters, "F8.2", are the format. Empty braces leave it empty and give the default
            // format.
            fmt = item.substr(brace + 1, item.size() - brace - 2);
            item = trim(item.substr(0, brace));
        }
        auto v = evaluate(item);
        if (!v)
            return SimResult::NotMine; // perhaps the core or another extension knows the name
        if (fmt.empty()) {
            out += formatNumber(*v);
        } else {
            auto s = formatWith(*v, fmt);
            if (!s)
                return error(reply, kErrArgument, "Invalid argument");
            out += *s;
        }
    }
    reply.value = out + "\r\n";
    return SimResult::Value;
}

SimResult SimMachine::variableCommand(const std::string& name, const std::string& rhs, SimReply& reply) {
    // Nothing after the equals sign, a question mark or a format in braces asks for the value
    // instead of setting it.
    if (rhs.empty() || rhs == "?" || rhs.front() == '{') {
        auto v = variables_.find(name);
        if (v == variables_.end())
            return SimResult::NotMine; // the core keeps variables of its own
        if (rhs.size() > 2 && rhs.front() == '{' && rhs.back() == '}') {
            auto s = formatWith(v->second, rhs.substr(1, rhs.size() - 2));
            if (!s)
                return error(reply, kErrArgument, "Invalid argument");
            reply.value = *s + "\r\n";
        } else {
            reply.value = formatNumber(v->second) + "\r\n";
        }
        return SimResult::Value;
    }
    auto v = evaluate(rhs);
    if (!v)
        return error(reply, kErrArgument, "Invalid argument");
    // The limit holds for new names; a variable that already exists can still be set when the
    // table is full.
    if (variables_.size() >= kMaxVariables && !variables_.count(name))
        return error(reply, kErrArgument, "Variable table full");
    variables_[name] = *v;
    return SimResult::Done;
}

// Commands followed by axis letters ("BG AB", "SH", "STS"); none means every axis.
SimResult SimMachine::lettersCommand(const std::string& name, const std::string& args, SimReply& reply) {
    using Command = SimResult (SimMachine::*)(const std::string&, Selection&, SimReply&);
    static const std::map<std::string, Command> commands = {
        {"BG", &SimMachine::beginCommand},     {"ST", &SimMachine::stopCommand},
        {"AB", &SimMachine::stopCommand},      {"SH", &SimMachine::servoCommand},
        {"MO", &SimMachine::servoCommand},     {"MC", &SimMachine::motionWait},
        {"AM", &SimMachine::motionWait},       {"HM", &SimMachine::homeCommand},
        {"CS", &SimMachine::clearSegments},    {"LE", &SimMachine::endSegments},
        {"EA", &SimMachine::camMasterCommand}, {"LM", &SimMachine::vectorModeCommand},
    };
    // Handled ahead of the letters because "?" is no axis and would be refused below. It reports
    // the free segment slots.
    if (name == "LM" && args == "?") {
        reply.value = formatCounts({static_cast<double>(path_.freeSlots())});
        return SimResult::Value;
    }
    Selection sel;
    for (char c : args) {
        if (c == ' ')
            continue;
        const int i = axisIndex(c);
        if (i < 0)
            return error(reply, kErrArgument, "Invalid argument");
        // The vector path is kept apart from the axes, and a letter given twice counts once, so a
        // handler does not act on an axis twice.
        if (i == kMasterS)
            sel.vector = true;
        else if (std::find(sel.axes.begin(), sel.axes.end(), i) == sel.axes.end())
            sel.axes.push_back(i);
    }
    // True without letters. "S" alone gives an empty axis list but not `all`, so a handler can
    // tell "the path and no axis" from "every axis".
    sel.all = args.empty();
    for (int i = 0; i < kPhysicalAxes; ++i)
        sel.physical.push_back(i);
    auto c = commands.find(name);
    // A name without a handler is taken as a question about the axes, such as "TP".
    return c != commands.end() ? (this->*c->second)(name, sel, reply) : interrogation(name, sel, reply);
}

SimResult SimMachine::beginCommand(const std::string&, Selection& sel, SimReply& reply) {
    // A bare "BG" leaves out axes whose target is already reached or whose relative distance is 0.
    // It does not start the vector path either, which has to be named with "S".
    if (sel.all) // every axis that has something to do
        for (int i : sel.physical) {
            const Axis& a = axes_[i];
            if (a.mode == Mode::Jog || a.mode == Mode::Home || (a.mode == Mode::Relative && a.pr != 0) ||
                (a.mode == Mode::Position && a.pa != a.own))
                sel.axes.push_back(i);
        }
    return begin(sel.axes, sel.vector, reply);
}

SimResult SimMachine::stopCommand(const std::string& name, Selection& sel, SimReply&) {
    const bool abort = name == "AB";
    // "AB" stops the whole machine even when letters follow it. The loop runs over kAxisCount, so
    // the pulse-train axis N stops along with the physical ones.
    if (sel.all || abort) {
        for (int i = 0; i < kAxisCount; ++i)
            stopAxis(i, abort);
        abort ? path_.abort() : path_.stop();
        return SimResult::Done;
    }
    for (int i : sel.axes)
        stopAxis(i, false);
    if (sel.vector)
        path_.stop();
    return SimResult::Done;
}

SimResult SimMachine::servoCommand(const std::string& name, Selection& sel, SimReply& reply) {
    if (sel.vector)
        return error(reply, kErrArgument, "Invalid argument");
    for (int i : sel.all ? sel.physical : sel.axes) {
        Axis& a = axes_[i];
        if (name == "SH") {
            a.servo = true;
            if (a.servoType()) {
                // Makes the reference, own + gear, equal to the motor's place, so the loop closes
                // without a jump. With the motor at 1005 and 200 added by gearing, own becomes
                // 805. Clearing the filter then drops what it remembers of the earlier error.
                a.own = a.plant.motor - a.gear; // servo here: hold where the motor is
                a.plant.clearFilter();
            }
        } else {
            // The move is aborted before the servo goes off, so that no profile goes on running
            // for an undriven motor.
            stopAxis(i, true);
            a.servo = false;
            a.plant.follow(a.plant.motor, 0); // no drive: the motor stays where it is
        }
    }
    return SimResult::Done;
}

SimResult SimMachine::motionWait(const std::string& name, Selection& sel, SimReply&) {
    Wait w;
    // Without letters the wait covers the eight physical axes, N and the vector path. The entry is
    // judged later by ready(), which also looks at the waits queued before it.
    w.axes = sel.all ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, kAxisN} : sel.axes;
    w.vector = sel.all || sel.vector;
    w.inPosition = name == "MC";
    waits_.push_back(w);
    return SimResult::Pending;
}

SimResult SimMachine::homeCommand(const std::string&, Selection& sel, SimReply& reply) {
    if (sel.vector)
        return error(reply, kErrArgument, "Invalid argument");
    // Sets the mode and starts nothing; beginCommand() counts a homing axis among those with
    // something to do.
    for (int i : sel.all ? sel.physical : sel.axes)
        axes_[i].mode = Mode::Home;
    return SimResult::Done;
}

SimResult SimMachine::clearSegments(const std::string&, Selection&, SimReply& reply) {
    // The buffer and its counts belong to the motion under way, so they can be cleared only when
    // the path is not running.
    if (path_.running())
        return error(reply, kErrMoving, "Not valid while running");
    path_.clear();
    return SimResult::Done;
}

SimResult SimMachine::endSegments(const std::string&, Selection&, SimReply&) {
    // Marks the sequence as complete; from then on lineSegment() refuses further segments.
    path_.end();
    return SimResult::Done;
}

SimResult SimMachine::camMasterCommand(const std::string&, Selection& sel, SimReply& reply) {
    // Exactly one axis can be master, so a bare "EA" is refused like a list of several or the
    // vector path.
    if (sel.axes.size() != 1 || sel.vector)
        return error(reply, kErrArgument, "Invalid argument");
    cam_.master = sel.axes[0];
    return SimResult::Done;
}

SimResult SimMachine::vectorModeCommand(const std::string&, Selection& sel, SimReply& reply) {
    if (sel.axes.empty() || sel.vector || path_.running())
        return error(reply, kErrArgument, "Invalid argument");
    vectorAxes_ = 0;
    for (int i : sel.axes) {
        if (i >= VectorPath::kAxes)
            return error(reply, kErrArgument, "Invalid argument");
        // One bit per axis: "LM XY" gives 1 | 2 = 3. lineSegment() tests these bits, and
        // sampleAxis() uses them for the status word.
        vectorAxes_ |= 1u << i;
    }
    return SimResult::Done;
}

// interrogations of positions and errors ("TP", "TE", "TT" ...)
SimResult SimMachine::interrogation(const std::string& name, Selection& sel, SimReply& reply) {
    if (sel.vector)
        return error(reply, kErrArgument, "Invalid argument");
    // Without letters the answer covers the first four axes, not all eight.
    if (sel.all)
        sel.axes = {0, 1, 2, 3};
    std::vector<double> values;
    for (int i : sel.axes) {
        // Builds the operand's name, as "_TPA" for axis A. N needs its own case because counting
        // on from 'A' by its index 8 would give 'I'.
        const auto v = operand("_" + name + std::string(1, static_cast<char>(i == kAxisN ? 'N' : 'A' + i)));
        if (!v)
            return SimResult::NotMine; // an axis report the machine does not keep
        values.push_back(*v);
    }
    // Volts keep their four decimals; the other reports are rounded to whole numbers by
    // formatCounts().
    if (name == "TT") { // motor command in volts
        std::string s;
        for (size_t i = 0; i < values.size(); ++i)
            s += (i ? "," : "") + formatNumber(values[i]);
        reply.value = s + "\r\n";
    } else {
        reply.value = formatCounts(values);
    }
    return SimResult::Value;
}

namespace {
// Parameters whose queries are answered with decimals; axisParameters() rounds the others to whole
// numbers.
const std::set<std::string> kRealParameters = {"KP", "KD", "KI", "OF", "TL", "GR", "MT"};
}

// Commands with values of their own ("WT 100", "VS 2000", "LI 10,20").
SimResult SimMachine::valueCommand(const std::string& name, const std::string& args, SimReply& reply) {
    using Command = SimResult (SimMachine::*)(const std::string&, const std::string&, SimReply&);
    static const std::map<std::string, Command> commands = {
        {"VS", &SimMachine::pathValue}, {"VA", &SimMachine::pathValue},   {"VD", &SimMachine::pathValue},
        {"EP", &SimMachine::camSpan},   {"EB", &SimMachine::camEnable},   {"WT", &SimMachine::waitTime},
        {"SB", &SimMachine::outputBit}, {"CB", &SimMachine::outputBit},   {"OP", &SimMachine::outputWord},
        {"TI", &SimMachine::inputBank}, {"LI", &SimMachine::lineSegment},
    };
    auto c = commands.find(name);
    return c != commands.end() ? (this->*c->second)(name, args, reply) : SimResult::NotMine;
}

// single values of the vector path
SimResult SimMachine::pathValue(const std::string& name, const std::string& args, SimReply& reply) {
    std::string t = args;
    // Accepts the path's letter in front of the value: "VSS=2000" arrives as "S=2000" and is
    // reduced to "2000".
    if (!t.empty() && t[0] == 'S' && trim(t.substr(1)).rfind('=', 0) == 0)
        t = trim(trim(t.substr(1)).substr(1));
    // A reference to the chosen member, so that query and assignment share the code below.
    // lineSegment() copies the speed into each segment as its default when the segment is added.
    double& slot = name == "VS" ? path_.speed : name == "VA" ? path_.accel : path_.decel;
    if (t == "?") {
        reply.value = formatCounts({slot});
        return SimResult::Value;
    }
    auto v = evaluate(t);
    if (!v || *v <= 0)
        return error(reply, kErrArgument, "Invalid argument");
    slot = *v;
    return SimResult::Done;
}

// the cam's interval and start
SimResult SimMachine::camSpan(const std::string&, const std::string& args, SimReply& reply) {
    auto f = splitFields(args);
    std::vector<double> q;
    // The first field is the interval, the second the start, and an empty one keeps its value: "EP
    // ,100" changes the start alone. The interval must be above 0, while the start may have any
    // sign.
    for (size_t i = 0; i < f.size() && i < 2; ++i) {
        const std::string t = trim(f[i]);
        double& slot = i == 0 ? cam_.interval : cam_.start;
        if (t.empty())
            continue;
        if (t == "?") {
            q.push_back(slot);
            continue;
        }
        auto v = evaluate(t);
        if (!v || (i == 0 && *v <= 0))
            return error(reply, kErrArgument, "Invalid argument");
        slot = *v;
    }
    if (!q.empty()) {
        reply.value = formatCounts(q);
        return SimResult::Value;
    }
    return SimResult::Done;
}

SimResult SimMachine::camEnable(const std::string&, const std::string& args, SimReply& reply) {
    if (args == "?") {
        reply.value = formatCounts({cam_.enabled ? 1.0 : 0.0});
        return SimResult::Value;
    }
    auto v = evaluate(args);
    if (!v)
        return error(reply, kErrArgument, "Invalid argument");
    cam_.enabled = *v != 0;
    // Switching the cam off also releases each engaged slave and cancels engagements still waiting
    // for their master position, so enabling it again does not bring them back.
    if (!cam_.enabled)
        for (int i = 0; i < kAxisCount; ++i) {
            cam_.engaged[i] = false;
            axes_[i].engagePending = false;
        }
    return SimResult::Done;
}

SimResult SimMachine::waitTime(const std::string&, const std::string& args, SimReply& reply) {
    auto v = evaluate(args);
    if (!v || *v < 0)
        return error(reply, kErrArgument, "Invalid argument");
    // Nothing to wait for, so no entry is queued and the caller can go on at once.
    if (*v == 0)
        return SimResult::Done;
    Wait w;
    // The argument is in milliseconds, counted from the instant the state stands at: "WT 250" at
    // 2.0 s ends at 2.25 s.
    w.until = t_ + *v / 1000.0;
    waits_.push_back(w);
    return SimResult::Pending;
}

// outputs and inputs
SimResult SimMachine::outputBit(const std::string& name, const std::string& args, SimReply& reply) {
    auto v = evaluate(args);
    if (!v || *v < 1 || *v > 32)
        return error(reply, kErrArgument, "Invalid argument");
    // Outputs count from 1, so "SB 3" sets the mask 4. The range test above keeps the shift
    // between 0 and 31.
    const uint32_t bit = 1u << (static_cast<int>(*v) - 1);
    outputs_ = name == "SB" ? (outputs_ | bit) : (outputs_ & ~bit);
    return SimResult::Done;
}

SimResult SimMachine::outputWord(const std::string&, const std::string& args, SimReply& reply) {
    const std::string t = trim(splitFields(args)[0]);
    if (t == "?") {
        reply.value = formatCounts({static_cast<double>(outputs_)});
        return SimResult::Value;
    }
    auto v = evaluate(t);
    // The range is tested before the cast, since converting a negative or too large double to
    // uint32_t is undefined behaviour.
    if (!v || *v < 0 || *v > 4294967295.0)
        return error(reply, kErrArgument, "Invalid argument");
    outputs_ = static_cast<uint32_t>(*v);
    return SimResult::Done;
}

SimResult SimMachine::inputBank(const std::string&, const std::string& args, SimReply& reply) {
    // Each bank is eight inputs, and bank 0 is meant when none is given. With inputs at 0xA500,
    // "TI 1" answers 165.
    auto bank = args.empty() ? std::optional<double>(0) : evaluate(args);
    if (!bank || *bank < 0 || *bank > 3)
        return error(reply, kErrArgument, "Invalid argument");
    reply.value = formatCounts({static_cast<double>((inputs_ >> (8 * static_cast<int>(*bank))) & 0xFFu)});
    return SimResult::Value;
}

// per-axis parameters: "SPX=1000", "KDA=?" or positional "SP 1,,3" / "PA ?,?,?"
SimResult SimMachine::axisParameters(const std::string& name, const std::string& args, SimReply& reply) {
    std::vector<std::pair<int, std::string>> items;
    // "SPX=1000" arrives as "X=1000" and becomes the pair 0 and "1000". The vector path is
    // excluded because it has no entry in axes_.
    if (!args.empty() && axisIndex(args[0]) >= 0 && axisIndex(args[0]) != kMasterS &&
        trim(args.substr(1)).rfind('=', 0) == 0) {
        items.push_back({axisIndex(args[0]), trim(trim(args.substr(1)).substr(1))});
    } else {
        auto f = splitFields(args);
        if (f.size() > kPhysicalAxes)
            return error(reply, kErrArgument, "Invalid argument");
        // The place in the list is the axis, and empty fields are left out: "1,,3" sets axis 0 to
        // 1 and axis 2 to 3. The limit of eight fields means that N can be reached by its letter
        // only.
        for (size_t i = 0; i < f.size(); ++i)
            if (!trim(f[i]).empty())
                items.push_back({static_cast<int>(i), trim(f[i])});
        if (items.empty())
            return error(reply, kErrArgument, "Invalid argument");
    }

    std::string answer;
    bool queried = false;
    for (const auto& [i, text] : items) {
        if (text == "?") {
            auto v = parameterValue(name, i);
            if (!v)
                return error(reply, kErrArgument, "Invalid argument");
            if (queried)
                answer += ",";
            queried = true;
            if (kRealParameters.count(name))
                answer += formatNumber(*v);
            else
                answer += " " + std::to_string(std::llround(*v));
            continue;
        }
        // The value of "GA" is an axis letter, so it is read before evaluate() could take it for a
        // variable's name. "S" is allowed and makes the vector path the master; an axis cannot be
        // its own.
        if (name == "GA") {
            const int m = text.size() == 1 ? axisIndex(text[0]) : -1;
            if (m < 0 || m == i)
                return error(reply, kErrArgument, "Invalid argument");
            axes_[i].ga = m;
            continue;
        }
        auto value = evaluate(text);
        // Infinities and values that are not numbers stop here, before they can enter profiles or
        // the servo loop.
        if (!value || !std::isfinite(*value))
            return error(reply, kErrArgument, "Invalid argument");
        const SimResult set = setParameter(name, i, *value, reply);
        if (set == SimResult::Error || set == SimResult::NotMine)
            return set;
    }
    if (queried) {
        reply.value = answer + "\r\n";
        return SimResult::Value;
    }
    return SimResult::Done;
}

// Answers a query for one axis. Names that operand() does not know, or knows under another name,
// are served first; the rest go through it as "_SPA" does.
std::optional<double> SimMachine::parameterValue(const std::string& name, int i) {
    const std::string letter(1, static_cast<char>(i == kAxisN ? 'N' : 'A' + i));
    // "DP" defines the position, and asking for it gives the reference position.
    if (name == "DP")
        return operand("_RP" + letter);
    if (name == "EG" || name == "EQ")
        return cam_.engaged[i] ? 1.0 : 0.0;
    if (name == "GA")
        return axes_[i].ga;
    if (name == "CN")
        return axes_[i].cn;
    // An increment is carried out at once and not kept, so there is no value to report.
    if (name == "IP")
        return 0.0;
    return operand("_" + name + letter);
}

// One value of one axis; a parameter without a setter here is not the machine's.
SimResult SimMachine::setParameter(const std::string& name, int i, double v, SimReply& reply) {
    using Setter = SimResult (*)(SimMachine & m, int i, double v, SimReply& reply);
    // values the axis keeps as they are given
    static const std::map<std::string, double Axis::*> plain = {
        {"BL", &Axis::bl}, {"FL", &Axis::fl}, {"AG", &Axis::ag}, {"LC", &Axis::lc},
        {"CN", &Axis::cn}, {"CE", &Axis::ce}, {"GM", &Axis::gm}, {"GR", &Axis::gr}};
    // speeds and accelerations, kept without their sign
    static const std::map<std::string, double Axis::*> magnitudes = {
        {"SP", &Axis::sp}, {"AC", &Axis::ac}, {"DC", &Axis::dc}};
    // gains and voltages of the servo loop
    static const std::map<std::string, double Axis::*> servo = {
        {"KP", &Axis::kp}, {"KD", &Axis::kd}, {"KI", &Axis::ki}, {"OF", &Axis::of}, {"TL", &Axis::tl}};
    // Parameters whose setting does more than store a number: they change the mode, shift
    // positions or act on the cam and the mechanics.
    static const std::map<std::string, Setter> others = {
        {"PA",
         [](SimMachine& m, int i, double v, SimReply&) {
             m.axes_[i].pa = v;
             // The last of "PA", "PR", "JG" and "HM" decides what the next "BG" does, since each
             // of them sets the mode.
             m.axes_[i].mode = Mode::Position;
             return SimResult::Done;
         }},
        {"PR",
         [](SimMachine& m, int i, double v, SimReply&) {
             m.axes_[i].pr = v;
             m.axes_[i].mode = Mode::Relative;
             return SimResult::Done;
         }},
        {"JG",
         [](SimMachine& m, int i, double v, SimReply&) {
             Axis& a = m.axes_[i];
             a.jg = v;
             // A running jog changes speed on the fly: its profile is rebuilt from the present
             // position and speed, so it ramps to the new speed instead of jumping. The test needs
             // the mode from before this command, so the mode is set after it.
             if (a.moving && a.mode == Mode::Jog && a.prof.endless())
                 a.prof = MotionProfile::jog(m.t_, a.own, a.prof.velocity(m.t_), v, a.ac, a.dc);
             a.mode = Mode::Jog;
             return SimResult::Done;
         }},
        {"DP",
         [](SimMachine& m, int i, double v, SimReply&) {
             m.defineAxis(i, v);
             return SimResult::Done;
         }},
        {"DE",
         [](SimMachine& m, int i, double v, SimReply&) {
             // Stored as the distance from the reference: with the reference at 1500, "DE 200"
             // keeps -1300.
             m.axes_[i].auxOffset = v - m.axes_[i].ref();
             return SimResult::Done;
         }},
        {"MT",
         [](SimMachine& m, int i, double v, SimReply&) {
             Axis& a = m.axes_[i];
             a.mt = v;
             // A magnitude of 2 or more is a stepper, which has no servo loop: its mechanics are
             // placed on the reference at zero speed and marked as resting.
             if (!a.servoType()) {
                 a.plant.follow(a.ref(), 0);
                 a.plantAtRest = true;
             }
             return SimResult::Done;
         }},
        {"EM",
         [](SimMachine& m, int i, double v, SimReply&) {
             // Kept twice, on the axis for "_EM" and in the cam's own state; both have to change
             // together.
             m.axes_[i].em = v;
             m.cam_.cycle[i] = v;
             return SimResult::Done;
         }},
        {"EG",
         [](SimMachine& m, int i, double v, SimReply& reply) {
             // Without an enabled cam and a master other than the axis itself there is no position
             // to engage at.
             if (!m.cam_.enabled || m.cam_.master < 0 || m.cam_.master == i)
                 return m.error(reply, kErrCam, "Cam not enabled");
             Axis& a = m.axes_[i];
             a.engageAt = v;
             a.engagePending = true;
             // Engages at once when the master is within half a count of the given position: at
             // 999.7, "EG" with 1000 is 0.3 away. Otherwise the engagement stays pending.
             if (std::fabs(m.auxPosition(m.cam_.master) - v) < 0.5) {
                 a.engagePending = false;
                 m.cam_.engaged[i] = true;
             }
             return SimResult::Done;
         }},
        {"EQ",
         [](SimMachine& m, int i, double, SimReply&) {
             m.cam_.engaged[i] = false;
             // A pending engagement is cancelled too, or the slave would still engage when the
             // master got there.
             m.axes_[i].engagePending = false;
             return SimResult::Done;
         }},
        {"IP",
         [](SimMachine& m, int i, double v, SimReply& reply) {
             // An increment moves the reference, which a motor without its servo could not follow.
             if (!m.axes_[i].servo)
                 return m.error(reply, kErrMotorOff, "Motor is off");
             m.increment(i, v);
             return SimResult::Done;
         }},
    };

    // The tables are searched from the simplest effect to the most particular, and a name should
    // stand in just one of them, as the first match wins.
    Axis& a = axes_[i];
    if (auto p = plain.find(name); p != plain.end()) {
        a.*(p->second) = v;
    } else if (auto g = magnitudes.find(name); g != magnitudes.end()) {
        a.*(g->second) = std::fabs(v);
    } else if (auto k = servo.find(name); k != servo.end()) {
        const bool gain = name[0] == 'K';
        // Gains, whose names start with K, may not be negative but have no upper limit. Voltages
        // stay within kMaxVolts either way, and the torque limit may not be negative either: an
        // "OF" of -5 is accepted, a "TL" of -5 refused.
        if ((gain && v < 0) || (!gain && std::fabs(v) > kMaxVolts) || (name == "TL" && v < 0))
            return error(reply, kErrArgument, "Invalid argument");
        a.*(k->second) = v;
        // A new gain, offset or limit can set a settled motor moving, so the axis no longer counts
        // as resting.
        a.plantAtRest = false;
    } else if (auto o = others.find(name); o != others.end()) {
        return o->second(*this, i, v, reply);
    } else {
        return SimResult::NotMine;
    }
    return SimResult::Done;
}

// Adds one straight segment to the vector path. It needs axes chosen by "LM" and a sequence not
// yet closed by "LE". "LI 30,40<2000>500" has a length of 50, runs at 2000 and ends at 500.
SimResult SimMachine::lineSegment(const std::string&, const std::string& args, SimReply& reply) {
    if (vectorAxes_ == 0)
        return error(reply, kErrVectorMode, "Not valid without vector mode");
    if (path_.ended())
        return error(reply, kErrVectorMode, "Sequence already ended");
    const size_t opt = args.find_first_of("<>");
    VectorPath::Segment seg;
    seg.speed = path_.speed;
    if (opt != std::string::npos) {
        std::string options = args.substr(opt);
        size_t p = 0;
        // Each round takes one mark and the text up to the next. In "<2000>500" the second mark is
        // at 5, so the first value is the 4 characters from 1 on, and the last runs to the end of
        // the text.
        while (p < options.size()) {
            const char kind = options[p];
            if (kind != '<' && kind != '>')
                return error(reply, kErrArgument, "Invalid argument");
            size_t q = options.find_first_of("<>", p + 1);
            auto v =
                evaluate(trim(options.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1)));
            if (!v || *v < 0)
                return error(reply, kErrArgument, "Invalid argument");
            (kind == '<' ? seg.speed : seg.endSpeed) = *v;
            p = q == std::string::npos ? options.size() : q;
        }
        // An end speed of 0 is a stop and allowed, but a segment driven at speed 0 would never
        // finish.
        if (seg.speed <= 0)
            return error(reply, kErrArgument, "Invalid argument");
    }
    auto f = splitFields(trim(args.substr(0, opt)));
    // Tested before the loop because the field number indexes seg.delta and is shifted into the
    // axis mask.
    if (f.size() > VectorPath::kAxes)
        return error(reply, kErrArgument, "Invalid argument");
    double sum = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        const std::string t = trim(f[i]);
        if (t.empty())
            continue;
        auto v = evaluate(t);
        if (!v || !std::isfinite(*v))
            return error(reply, kErrArgument, "Invalid argument");
        // A zero for an axis outside vector mode is harmless and accepted; a real distance there
        // is refused.
        if (*v != 0 && !(vectorAxes_ & (1u << i)))
            return error(reply, kErrVectorMode, "Axis not in vector mode");
        seg.delta[i] = *v;
        sum += *v * *v;
    }
    seg.length = std::sqrt(sum);
    // The full buffer is found out last, when the segment is otherwise valid, so the sender can
    // repeat the same command once a slot is free.
    if (!path_.add(seg))
        return error(reply, kErrBufferFull, "Segment buffer full");
    return SimResult::Done;
}

// Reads or sets one row of the cam table, a field per axis: "ET[3]=100,,200" writes row 3 of axes
// 0 and 2 and leaves axis 1 as it is.
SimResult SimMachine::camTableRow(const std::string& cmd, SimReply& reply) {
    const size_t close = cmd.find(']');
    if (close == std::string::npos)
        return error(reply, kErrArgument, "Invalid argument");
    auto idx = evaluate(cmd.substr(3, close - 3));
    const std::string rest = trim(cmd.substr(close + 1));
    // Rows run from 0 to 256, which makes 257 points for 256 intervals. The bound also limits how
    // far the resize below can grow a table.
    if (!idx || *idx < 0 || *idx > 256 || rest.empty() || rest[0] != '=')
        return error(reply, kErrArgument, "Invalid argument");
    const size_t row = static_cast<size_t>(*idx);
    auto f = splitFields(rest.substr(1));
    if (f.size() > kPhysicalAxes)
        return error(reply, kErrArgument, "Invalid argument");
    std::vector<double> q;
    for (size_t i = 0; i < f.size(); ++i) {
        const std::string t = trim(f[i]);
        auto& tbl = cam_.table[i];
        if (t.empty())
            continue;
        if (t == "?") {
            // A row beyond the table's end reads as 0, the same value that growing the table would
            // give it.
            q.push_back(row < tbl.size() ? tbl[row] : 0.0);
            continue;
        }
        auto v = evaluate(t);
        if (!v)
            return error(reply, kErrArgument, "Invalid argument");
        // The table grows to the highest row written and fills gaps with zeros: writing row 5 of
        // an empty table creates rows 0 to 5, the first five at 0.
        if (tbl.size() <= row)
            tbl.resize(row + 1, 0.0);
        tbl[row] = *v;
    }
    if (!q.empty()) {
        reply.value = formatCounts(q);
        return SimResult::Value;
    }
    return SimResult::Done;
}

} // namespace movrasim
