/*
 * Runs stored programs for the simulated controller, several threads taking turns in one caller.
 * start() splits the program into lines and statements and indexes its labels; each step() then
 * gives every running thread a share of statements. A statement passes through execute(), which
 * turns exceptions into error codes, and run(), which picks an assignment, a built-in statement or
 * a command for the host. Handlers that fail set failCode_ and failText_ before returning Error,
 * and fail() reports them. A thread's generation number rises whenever it is started, halted or
 * failed, which tells the loop that its position is no longer its own to advance.
 */
#include "ProgramRunner.h"

#include "SimCommandTable.h"
#include "SimExpression.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace movrasim::program {

namespace {

using lang::BadExpression;
using lang::controllerNumber;
using lang::splitTopLevel;
using lang::trim;
using lang::UnknownName;

// Error codes and texts for "TC1".
constexpr int kUnrecognized = 1;
constexpr int kOutOfRange = 6;
constexpr int kNoLabel = 12;
constexpr int kArrayError = 58;
constexpr const char* kUnrecognizedText = "Unrecognized command";
constexpr const char* kOutOfRangeText = "Number out of range";
constexpr const char* kNoLabelText = "Label not found";
constexpr const char* kArrayErrorText = "Bad array or array index";

// Commands that name one axis before "=" ("KPA=10"): the table's rows that take a value per axis; a
// longer or shorter name before "=" is a variable.
const std::set<std::string>& axisCommands() {
    // Built on the first call and kept, so the command table is walked once.
    static const std::set<std::string> names = [] {
        std::set<std::string> s;
        for (const CommandEntry& e : commandTable())
            if (e.home == CommandHome::MachineParameter)
                s.insert(e.name);
        return s;
    }();
    return names;
}

bool isAxisLetter(char c) {
    return lang::axisIndex(c) >= 0 || c == 'N' || c == 'S';
}

// An empty head or one beginning with a digit is no name, so "=5" and "3X=1" never become
// assignments.
bool isName(const std::string& n) {
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_'))
        return false;
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A label, a comment or nothing: what a thread passes over without running a statement.
bool isRemark(const std::string& statement) {
    const std::string s = trim(statement);
    // "NO" and "REM" count only alone or before a blank, so that "NOTE=1" remains an assignment.
    return s.empty() || s[0] == '#' || s[0] == '\'' || s == "NO" || s.rfind("NO ", 0) == 0 || s == "REM" ||
           s.rfind("REM ", 0) == 0;
}

// The label a line starts with ("#WF;SUM=0" gives "WF"), or nothing.
std::optional<std::string> lineLabel(const std::string& line) {
    const std::string t = trim(line);
    if (t.empty() || t[0] != '#')
        return std::nullopt;
    const size_t end = t.find(';');
    // The semicolon's position counts the "#", hence the minus one: in "#WF;SUM=0" it is 3, and
    // two characters from position 1 give "WF".
    return trim(t.substr(1, end == std::string::npos ? std::string::npos : end - 1));
}

} // namespace

ProgramRunner::ProgramRunner(ProgramHost& host, int threads)
    : host_(host), threads_(size_t(std::max(1, threads))) {}

// Every thread is replaced by a fresh one, so whatever ran is dropped. step() holds a reference
// into this vector while a statement runs, so call this between steps.
void ProgramRunner::setThreadCount(int threads) {
    threads_.assign(size_t(std::max(1, threads)), Thread{});
}

int ProgramRunner::start(const std::vector<std::string>& program, const std::string& label, int thread) {
    if (thread < 0 || thread >= threadCount())
        return kOutOfRange;
    // Running threads hold positions in split_, and step() holds a reference to the current
    // statement there. "XQ" inside a program passes lines_ itself while its own thread runs, so
    // nothing is rebuilt under that reference.
    if (!running() || program != lines_) {
        lines_ = program;
        split_.assign(lines_.size(), {});
        labels_.clear();
        for (size_t i = 0; i < lines_.size(); ++i) {
            split_[i] = splitTopLevel(lines_[i], ';');
            // emplace keeps the first entry, so of two equal labels the earlier line wins.
            if (auto l = lineLabel(lines_[i]))
                labels_.emplace(*l, int(i));
        }
    }
    int line = 0;
    if (!trim(label).empty()) {
        std::string name = trim(label);
        if (name[0] == '#')
            name = trim(name.substr(1));
        auto at = labelLine(name);
        if (!at)
            return kNoLabel;
        line = *at;
    }
    Thread& t = threads_[size_t(thread)];
    // The generation survives the reset and goes up by one. A thread that restarts itself is
    // thereby noticed in step(), which must not advance the fresh position.
    const int generation = t.generation;
    t = Thread{};
    t.running = true;
    t.at = {line, 0};
    t.generation = generation + 1;
    return 0;
}

// A negative number halts all threads. The position and call stack stay behind until start()
// clears them.
void ProgramRunner::halt(int thread) {
    for (int i = 0; i < threadCount(); ++i)
        if (thread < 0 || i == thread) {
            threads_[size_t(i)].running = false;
            ++threads_[size_t(i)].generation;
        }
}

// A thread waiting for time or motion still counts as running and reports its line; -1 stands for
// an idle thread or a number out of range.
int ProgramRunner::currentLine(int thread) const {
    if (thread < 0 || thread >= threadCount() || !threads_[size_t(thread)].running)
        return -1;
    return threads_[size_t(thread)].at.line;
}

bool ProgramRunner::running() const {
    return std::any_of(threads_.begin(), threads_.end(), [](const Thread& t) { return t.running; });
}

// Bit n stands for thread n, so threads 0 and 2 give 0x05; threads from 8 on do not fit the byte
// and are left out.
uint8_t ProgramRunner::runningMask() const {
    uint8_t mask = 0;
    for (int i = 0; i < threadCount() && i < 8; ++i)
        if (threads_[size_t(i)].running)
            mask |= uint8_t(1u << i);
    return mask;
}

// Expects the label without "#" and trimmed, the way lineLabel() stored it.
std::optional<int> ProgramRunner::labelLine(const std::string& label) const {
    auto it = labels_.find(label);
    if (it == labels_.end())
        return std::nullopt;
    return it->second;
}

// Tests a pending wait and clears it once it is over, so the next call is cheap. A negative
// untilMs means no time is awaited.
bool ProgramRunner::waiting(Thread& t) {
    if (t.untilMs >= 0) {
        if (host_.clockMs() < t.untilMs - 1e-6) // instants a rounding error apart are one
            return true;
        t.untilMs = -1;
    }
    if (!t.axesToStop.empty()) {
        // "*" stands for an "AM" or "MC" without letters and covers these nine. One moving axis
        // keeps the thread waiting; a "_BG" operand the host does not know counts as standing
        // still.
        const std::string axes = t.axesToStop == "*" ? "ABCDEFGHS" : t.axesToStop;
        for (char a : axes) {
            if (a == ' ')
                continue;
            auto moving = host_.lookup(std::string("_BG") + a, nullptr);
            if (moving && *moving != 0)
                return true;
        }
        t.axesToStop.clear();
    }
    return false;
}

// Threads run in order of their number, each up to `share` statements. A thread started by a
// lower-numbered one therefore already runs in the same step, one started by a higher-numbered one
// in the next.
void ProgramRunner::step(int share) {
    for (int i = 0; i < threadCount(); ++i) {
        Thread& t = threads_[size_t(i)];
        // labels, comments and line ends cost nothing; the guard only stops a thread that loops
        // through them without a statement, which a program cannot do
        for (int n = 0, guard = 0; n < share && t.running && !waiting(t) && guard < share + 100000; ++guard) {
            if (t.at.line < 0 || t.at.line >= int(lines_.size())) {
                t.running = false; // ran off the end of the program
                break;
            }
            const auto& list = split_[size_t(t.at.line)];
            if (t.at.statement >= int(list.size())) {
                t.at = {t.at.line + 1, 0};
                continue;
            }
            const std::string& statement = list[size_t(t.at.statement)];
            if (!isRemark(statement))
                ++n;
            // Taken before the statement runs, because "HX", "XQ" or an error may change this very
            // thread. On a change the position is left alone, and the loop condition decides
            // whether the thread goes on.
            const int generation = t.generation;
            const Outcome o = execute(i, t, statement);
            if (t.generation != generation)
                continue; // the statement halted or restarted this thread
            // Jumped is absent here because the handler has already set the position. Wait does
            // advance, so that the thread resumes behind the waiting statement instead of
            // repeating it.
            if (o == Outcome::Next || o == Outcome::Wait)
                ++t.at.statement;
            else if (o == Outcome::End)
                t.running = false;
            // A wait gives up the rest of this thread's share.
            if (o == Outcome::Wait || o == Outcome::Error)
                break;
        }
    }
}

// Names are resolved by the host, so expressions see the controller's variables and operands. Bad
// text or an unknown name throws, and execute() turns that into a program error.
double ProgramRunner::value(const std::string& expression) {
    return lang::evaluate(
        expression, [this](const std::string& n, const double* index) { return host_.lookup(n, index); },
        lang::Numbers::FixedPoint);
}

std::string ProgramRunner::number(double v) const {
    char buf[64];
    // Ten significant digits hold any 32-bit whole number exactly, such as 2147483647.
    std::snprintf(buf, sizeof buf, "%.10g", controllerNumber(v));
    return buf;
}

ProgramRunner::Outcome ProgramRunner::fail(Thread& t, int code, const std::string& text) {
    errorLine_ = t.at.line;
    t.running = false;
    ++t.generation;
    host_.programError(code, text);
    const std::string line = t.at.line < int(lines_.size()) ? trim(lines_[size_t(t.at.line)]) : std::string();
    host_.output("?" + std::to_string(t.at.line) + " " + line + "\r\n");
    return Outcome::Error;
}

ProgramRunner::Outcome ProgramRunner::execute(int index, Thread& t, const std::string& statement) {
    const std::string s = trim(statement);
    if (isRemark(s))
        return Outcome::Next;
    const int generation = t.generation;
    Outcome o = Outcome::Next;
    try {
        o = run(index, t, s);
    } catch (const BadExpression& e) {
        // The wording of the exception decides the code: a message containing "zero" gives 6, any
        // other 1. Rewording those messages changes what "TC1" reports.
        const bool zero = std::string(e.what()).find("zero") != std::string::npos;
        failCode_ = zero ? kOutOfRange : kUnrecognized;
        failText_ = zero ? kOutOfRangeText : kUnrecognizedText;
        o = Outcome::Error;
    } catch (const std::exception&) { // an unknown name, or no number where one belongs
        failCode_ = kUnrecognized;
        failText_ = kUnrecognizedText;
        o = Outcome::Error;
    }
    // If the statement had already halted or restarted this thread before failing, the error is
    // not reported against the new run.
    if (o == Outcome::Error && t.generation == generation)
        return fail(t, failCode_, failText_);
    return o;
}

ProgramRunner::Outcome ProgramRunner::run(int index, Thread& t, const std::string& s) {
    {
        // "NAME = value" or "NAME[index] = value": a variable or array element, unless NAME is a
        // command with its axis ("KPA=10")
        size_t k = 0;
        while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_'))
            ++k;
        const std::string head = s.substr(0, k);
        size_t after = k;
        if (after < s.size() && s[after] == '[') {
            // Brackets are counted so that an index may contain another: in "A[B[1]]=2" the depth
            // goes 1, 2, 1, 0 and the scan ends at the outer bracket. Without a closing bracket
            // `after` lies past the end, which the tests below turn away.
            int depth = 0;
            for (; after < s.size(); ++after) {
                depth += s[after] == '[' ? 1 : s[after] == ']' ? -1 : 0;
                if (depth == 0)
                    break;
            }
            ++after;
        }
        while (after < s.size() && s[after] == ' ')
            ++after;
        const bool axisCommand =
            head.size() == 3 && axisCommands().count(head.substr(0, 2)) && isAxisLetter(head[2]);
        // Assignments must be recognized before the two-letter codes, or "ENTRY=1" would run as
        // "EN".
        if (isName(head) && after < s.size() && s[after] == '=' && !axisCommand)
            return assign(s.substr(0, after), trim(s.substr(after + 1)));

        // the statements the interpreter runs itself; every other command goes to the controller
        static const std::map<std::string, StatementHandler> statements = {
            {"EN", &ProgramRunner::endStatement},        {"JP", &ProgramRunner::jumpStatement},
            {"JS", &ProgramRunner::jumpStatement},       {"MG", &ProgramRunner::messageStatement},
            {"WT", &ProgramRunner::waitStatement},       {"AM", &ProgramRunner::motionWaitStatement},
            {"MC", &ProgramRunner::motionWaitStatement}, {"XQ", &ProgramRunner::executeStatement},
            {"HX", &ProgramRunner::haltStatement},       {"AB", &ProgramRunner::abortStatement},
        };
        // Only the first two characters select the handler, so "XQ#A,1" and "XQ #A,1" are the
        // same.
        const Statement st{index, t, s.substr(0, 2), s.size() > 2 ? trim(s.substr(2)) : std::string(), s};
        auto h = statements.find(st.code);
        return h != statements.end() ? (this->*h->second)(st) : command(s);
    }
}

ProgramRunner::Outcome ProgramRunner::endStatement(const Statement& s) {
    Thread& t = s.thread;
    if (t.calls.empty())
        return Outcome::End;
    // Inside a subroutine "EN" returns to the place "JS" saved; only with an empty call stack does
    // it end the thread.
    t.at = t.calls.back();
    t.calls.pop_back();
    return Outcome::Jumped;
}

ProgramRunner::Outcome ProgramRunner::jumpStatement(const Statement& s) {
    return jump(s.thread, s.args, s.code == "JS");
}

ProgramRunner::Outcome ProgramRunner::messageStatement(const Statement& s) {
    return message(s.args);
}

ProgramRunner::Outcome ProgramRunner::waitStatement(const Statement& s) {
    // Only the deadline is set here, and waiting() checks it later: "WT 100" at clock 2000 holds
    // the thread until 2100.
    s.thread.untilMs = host_.clockMs() + value(s.args);
    return Outcome::Wait;
}

// "AM" and "MC" with axis letters wait here; with anything else they are the controller's.
ProgramRunner::Outcome ProgramRunner::motionWaitStatement(const Statement& s) {
    // Empty arguments pass this test too and then mean all axes.
    if (!std::all_of(s.args.begin(), s.args.end(), [](char c) { return c == ' ' || isAxisLetter(c); }))
        return command(s.text);
    s.thread.axesToStop = s.args.empty() ? "*" : s.args;
    return Outcome::Wait;
}

ProgramRunner::Outcome ProgramRunner::executeStatement(const Statement& s) {
    auto f = splitTopLevel(s.args, ',');
    const int thread = f.size() > 1 && !trim(f[1]).empty() ? int(value(f[1])) : 0;
    const int error = start(lines_, f[0], thread);
    if (error) {
        failCode_ = error;
        // start() fails only for a missing label or a thread number out of range, so two texts are
        // enough.
        failText_ = error == kNoLabel ? kNoLabelText : kOutOfRangeText;
        return Outcome::Error;
    }
    return thread == s.index ? Outcome::Jumped : Outcome::Next;
}

ProgramRunner::Outcome ProgramRunner::haltStatement(const Statement& s) {
    // Without an argument this includes the calling thread, which step() notices by its
    // generation.
    halt(s.args.empty() ? -1 : int(value(s.args)));
    return Outcome::Next;
}

ProgramRunner::Outcome ProgramRunner::abortStatement(const Statement& s) {
    // The argument is worked out first, so a bad one fails before anything is aborted.
    const bool motionOnly = !s.args.empty() && value(s.args) == 1;
    auto reply = host_.command("AB");
    if (reply.kind == CommandReply::Error) {
        failCode_ = reply.code;
        failText_ = reply.errorText;
        return Outcome::Error;
    }
    if (!motionOnly)
        halt();
    return Outcome::Next;
}

ProgramRunner::Outcome ProgramRunner::jump(Thread& t, const std::string& args, bool call) {
    auto f = splitTopLevel(args, ',');
    std::string label = trim(f[0]);
    if (label.empty() || label[0] != '#')
        throw BadExpression("jump without a label");
    label = trim(label.substr(1));
    // The condition comes before the label lookup, so a jump not taken is no error even when its
    // label does not exist. Without a condition the jump is always taken.
    if (f.size() > 1 && value(f[1]) == 0)
        return Outcome::Next;
    auto line = labelLine(label);
    if (!line) {
        failCode_ = kNoLabel;
        failText_ = kNoLabelText;
        return Outcome::Error;
    }
    if (call)
        t.calls.push_back({t.at.line, t.at.statement + 1});
    t.at = {*line, 0};
    return Outcome::Jumped;
}

// "MG": quoted texts and values with optional {formats}; "{N}" leaves out the line end.
ProgramRunner::Outcome ProgramRunner::message(const std::string& args) {
    std::string out;
    bool lineEnd = true;
    for (const std::string& raw : splitTopLevel(args, ',')) {
        std::string item = trim(raw);
        if (item.empty())
            continue;
        if (item == "{N}") {
            lineEnd = false;
            continue;
        }
        if (item.front() == '"') {
            const size_t end = item.find('"', 1);
            // A text without a closing quote runs to the end of the item.
            out += item.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            continue;
        }
        // "{^65}" puts out the character with code 65, "A". This must precede the format handling,
        // which would take the braces for a format and leave an empty expression.
        if (item.rfind("{^", 0) == 0 && item.back() == '}') {
            out += char(std::atoi(item.c_str() + 2));
            continue;
        }
        std::string format;
        if (item.back() == '}') {
            const size_t b = item.rfind('{');
            if (b != std::string::npos) {
                // In "X{F4.2}" the brace is at 1 and the length 7, so the four characters "F4.2"
                // are the format and "X" is the value.
                format = item.substr(b + 1, item.size() - b - 2);
                item = trim(item.substr(0, b));
            }
        }
        if (format == "N") {
            lineEnd = false;
            format.clear();
        }
        out += lang::formatValue(value(item), format);
    }
    // Output happens once, after all items are worked out, so a failing value prints nothing of
    // the message.
    host_.output(lineEnd ? out + "\r\n" : out);
    return Outcome::Next;
}

ProgramRunner::Outcome ProgramRunner::assign(const std::string& target, const std::string& expression) {
    std::string name = trim(target);
    std::optional<double> index;
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        // The last "]" closes the index, so "A[B[1]]" evaluates "B[1]". The index is worked out
        // before the right-hand side.
        index = value(name.substr(bracket + 1, name.rfind(']') - bracket - 1));
        name = trim(name.substr(0, bracket));
    }
    std::string rhs = expression;
    // "NE = _TEA=": a value asked for the way a terminal asks for it is that value
    if (!rhs.empty() && rhs.back() == '=' && rhs.size() > 1 && rhs[rhs.size() - 2] != '<' &&
        rhs[rhs.size() - 2] != '>')
        rhs = trim(rhs.substr(0, rhs.size() - 1));
    if (rhs == "?") {
        const double at = index.value_or(0);
        // "NAME=?" prints the current value and stores nothing. A null index means a plain
        // variable, which differs from element 0.
        auto v = host_.lookup(name, index ? &at : nullptr);
        if (!v)
            throw UnknownName(name);
        host_.output(lang::formatValue(*v, "") + "\r\n");
        return Outcome::Next;
    }
    const double v = controllerNumber(value(rhs));
    const double at = index.value_or(0);
    // Any refusal by the host is reported as code 58, for a plain name as well as an array
    // element.
    if (!host_.store(name, index ? &at : nullptr, v)) {
        failCode_ = kArrayError;
        failText_ = kArrayErrorText;
        return Outcome::Error;
    }
    return Outcome::Next;
}

// Any other command: values in its arguments are worked out here, so that they follow the program's
// arithmetic and see its variables ("KPA=K1", "SP 1000,,V").
ProgramRunner::Outcome ProgramRunner::command(const std::string& statement) {
    std::string text = statement;
    const std::string code = statement.substr(0, 2);
    // Only the per-axis commands have their arguments worked out; the text of others goes to the
    // host unchanged.
    if (axisCommands().count(code)) {
        std::string rest = statement.substr(2);
        if (rest.size() >= 2 && isAxisLetter(rest[0]) && trim(rest.substr(1)).rfind('=', 0) == 0) {
            const std::string rhs = trim(trim(rest.substr(1)).substr(1));
            // With K1 at 5, "KPA=K1" is sent as "KPA=5"; a "?" is a query and goes through as
            // written.
            if (rhs != "?")
                text = code + rest[0] + "=" + number(value(rhs));
        } else if (!trim(rest).empty()) {
            std::string fields;
            bool first = true;
            for (const std::string& f : splitTopLevel(rest, ',')) {
                const std::string v = trim(f);
                if (!first)
                    fields += ",";
                first = false;
                // Empty fields keep their place, since the position names the axis: with V at 250,
                // "SP 1000,,V" becomes "SP 1000,,250".
                fields += v.empty() || v == "?" ? v : number(value(v));
            }
            text = code + " " + fields;
        }
    }
    const CommandReply reply = host_.command(text);
    switch (reply.kind) {
    case CommandReply::Error:
        failCode_ = reply.code;
        failText_ = reply.errorText;
        return Outcome::Error;
    case CommandReply::Value: {
        std::string v = reply.text;
        // A value the host answers is printed like a message, with a line end added only if it has
        // none.
        if (v.empty() || v.back() != '\n')
            v += "\r\n";
        host_.output(v);
        return Outcome::Next;
    }
    case CommandReply::Done:
        break;
    }
    return Outcome::Next;
}

} // namespace movrasim::program
