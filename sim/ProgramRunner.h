// The simulated controller's program interpreter: it runs the program in program memory in threads,
// one statement of each thread per servo sample as the simulator's loop serves the samples, so that
// the command channels stay answered while a program runs, waits or loops forever.
//
// What a program may hold:
//  - labels ("#A", at the start of a line, further statements may follow after ";"), comments ("'",
//    "REM", "NO"), several statements on one line separated by ";";
//  - "EN" (ends the thread, or returns from a subroutine), "JP#L" and "JS#L" with an optional
//    condition after a comma ("JP#L, I < 100"), "XQ#L,n" and "HXn" to start and halt threads;
//  - assignments to variables and array elements ("K1 = PF*@COS[B]", "V[I]=2"), evaluated as
//    SimExpression.h describes (in fixed point), "MG" with texts, values and {formats} (the text goes out as
//    an unsolicited message);
//  - the waits "WT" (milliseconds of simulated time), "AM" and "MC" (until the axes named, or all,
//    stand still);
//  - "AB" (aborts motion and every thread; "AB1" only motion), and every other command of the
//    controller, whose arguments are worked out here where they are values ("KPA=K1", "PRA=-D").
// A statement the controller refuses ends its thread: the error code goes to "TC1", the line
// number to "_ED", and the line as the listing shows it goes out as a message, marked with "?".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace movrasim::program {

// What a statement handed to the rest of the controller did.
struct CommandReply {
    enum Kind { Done, Value, Error } kind = Done;
    std::string text; // the value (Value)
    int code = 0;     // the error code (Error)
    std::string errorText;
};

// The controller around the interpreter.
class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    // A variable, operand, array element or indexed operand; nothing when unknown.
    virtual std::optional<double> lookup(const std::string& name, const double* index) = 0;
    // Stores a variable or (with an index) an array element; false for an unknown array or an index
    // out of its range.
    virtual bool store(const std::string& name, const double* index, double value) = 0;
    // Any other command, as the controller answers it from a terminal.
    virtual CommandReply command(const std::string& text) = 0;
    // Message text from the program.
    virtual void output(const std::string& text) = 0;
    // The controller's clock in milliseconds (simulated time).
    virtual double clockMs() = 0;
    // A program error: code and text for "TC1".
    virtual void programError(int code, const std::string& text) = 0;
};

class ProgramRunner {
public:
    explicit ProgramRunner(ProgramHost& host, int threads = 4);

    int threadCount() const { return int(threads_.size()); }
    // Halts everything and gives the controller `threads` threads.
    void setThreadCount(int threads);

    // "XQ": runs `program` from `label` ("#A"; empty: the first line) in thread `thread`; a thread
    // that runs starts again. Returns 0, or the error code when the label or thread does not exist.
    int start(const std::vector<std::string>& program, const std::string& label, int thread);
    // Halts one thread, or all with -1.
    void halt(int thread = -1);

    // The line the thread runs (as the listing numbers it), -1 when it does not run.
    int currentLine(int thread) const;
    bool running() const;
    uint8_t runningMask() const;
    // The line of the last program error, -1 before one.
    int errorLine() const { return errorLine_; }

    // Lets every running thread go on until it waits, ends or has run `share` statements (a
    // controller's thread runs one a sample; labels and comments take none).
    void step(int share);

private:
    struct Frame {
        int line = 0;
        int statement = 0;
    };
    struct Thread {
        bool running = false;
        Frame at;
        std::vector<Frame> calls;
        // what the thread waits for
        double untilMs = -1;
        std::string axesToStop; // "AM"/"MC": letters, "*" for all
        int generation = 0; // counts starts and halts, so that a statement's effect on its own thread shows
    };
    enum class Outcome { Next, Jumped, Wait, End, Error };

    std::optional<int> labelLine(const std::string& label) const;
    bool waiting(Thread& t);
    Outcome execute(int index, Thread& t, const std::string& statement);
    Outcome run(int index, Thread& t, const std::string& statement);
    // One statement as the interpreter's own statements get it.
    struct Statement {
        int index; // of the thread
        Thread& thread;
        std::string code; // the two letters
        std::string args; // what follows them, trimmed
        const std::string& text;
    };
    using StatementHandler = Outcome (ProgramRunner::*)(const Statement& s);
    Outcome endStatement(const Statement& s);
    Outcome jumpStatement(const Statement& s);
    Outcome messageStatement(const Statement& s);
    Outcome waitStatement(const Statement& s);
    Outcome motionWaitStatement(const Statement& s);
    Outcome executeStatement(const Statement& s);
    Outcome haltStatement(const Statement& s);
    Outcome abortStatement(const Statement& s);
    Outcome jump(Thread& t, const std::string& args, bool call);
    Outcome message(const std::string& args);
    Outcome assign(const std::string& target, const std::string& expression);
    Outcome command(const std::string& statement);
    Outcome fail(Thread& t, int code, const std::string& text);
    double value(const std::string& expression);
    std::string number(double v) const;

    ProgramHost& host_;
    std::vector<std::string> lines_;
    std::vector<std::vector<std::string>> split_; // statements per line
    std::map<std::string, int> labels_;
    std::vector<Thread> threads_;
    int errorLine_ = -1;
    int failCode_ = 0;
    std::string failText_;
};

} // namespace movrasim::program
