// The simulator's side of its program interpreter: what a running program reads, stores and commands
// goes to the same state, extensions and machine as the commands of a terminal.
#include "SimCore.h"

#include <cstdio>

namespace movrasim {

int MovraSim::Impl::threadCount() const {
    switch (prof.layout) {
    case RecordLayout::Full24:
        return 8;
    case RecordLayout::Full36:
    case RecordLayout::Full28:
    case RecordLayout::Compact:
        return 4;
    case RecordLayout::Slot:
    case RecordLayout::IoUnit:
        return 1;
    }
    return 1;
}

// "XQ", "XQ#A", "XQ#A,1", "XQ,2": the label (none: the first line) and the thread (none: 0).
Result MovraSim::Impl::startProgram(const std::string& args) {
    auto f = splitTopLevel(args, ',');
    int thread = 0;
    if (f.size() > 1 && !trim(f[1]).empty()) {
        char* end = nullptr;
        const std::string n = trim(f[1]);
        thread = int(std::strtol(n.c_str(), &end, 10));
        if (*end)
            return Result::error(kOutOfRange);
    }
    const std::string label = trim(f[0]);
    if (!label.empty() && label[0] != '#')
        return Result::error(kUnrecognized);
    const int error = programs.start(program, label, thread);
    if (error) {
        Result r{Result::Error, {}};
        r.code = error;
        r.errorText = error == kOutOfRange ? "Number out of range" : "Label not found";
        return r;
    }
    // the first statement runs before the acknowledgement, so that a wait at the start of the program
    // counts from the moment of "XQ" (the samples before it were served when the command was read);
    // the next ones each take a sample
    programSample = presentSample();
    programs.step(1);
    return Result::done();
}

std::optional<double> MovraSim::Impl::lookup(const std::string& name, const double* index) {
    return operand(programClient, name, index);
}

bool MovraSim::Impl::store(const std::string& name, const double* index, double value) {
    if (index) {
        auto it = arrays.find(name);
        const int i = int(*index);
        if (it == arrays.end() || i < 0 || i >= int(it->second.size()))
            return false;
        it->second[size_t(i)] = value;
        return true;
    }
    // an extension that keeps variables (the machine) keeps the program's too, so that a terminal
    // reads the same values
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    for (auto& e : extensions) {
        SimReply reply;
        if (e->handle(name + "=" + text, reply) == SimResult::Done) {
            variables.erase(name);
            return true;
        }
    }
    variables[name] = value;
    return true;
}

program::CommandReply MovraSim::Impl::command(const std::string& text) {
    const Result r = run(programClient, text);
    program::CommandReply reply;
    switch (r.kind) {
    case Result::Value:
        reply.kind = program::CommandReply::Value;
        reply.text = r.text;
        break;
    case Result::Error:
        reply.kind = program::CommandReply::Error;
        reply.code = r.code;
        reply.errorText = r.errorText;
        break;
    // the rest answers a program statement with nothing it reads
    case Result::Done:
    case Result::Pending:
    case Result::Silent:
    case Result::Raw:
        break;
    }
    return reply;
}

void MovraSim::Impl::output(const std::string& text) {
    message(text);
}

double MovraSim::Impl::clockMs() {
    // the sample a statement runs at, or the present for one run at a host's "XQ"
    return (heldAt >= 0 ? heldAt : clockNow().now) * 1000;
}

void MovraSim::Impl::programError(int code, const std::string& text) {
    programErrorCode = code;
    programErrorText = text;
    lastError = code;
}

} // namespace movrasim
