// Seeded random exchanges with a scripted controller: command lines whose answers hold ":", ">",
// "?", ";" and quotes anywhere (line starts included), each answer split at random points with
// random gaps from nothing to twice the timeout, over TCP, UDP and a pseudo-terminal, with the
// program's text marked by the top bit or not (the library is never told which), on silent
// connections and not, while a program prints. Properties: every command gets its own reply or an
// honest numbered error, one whose answer came in time after a settled stream gets its reply; a
// command with no reply ends within about two timeouts; message() gets every program text in
// order and nothing else; no error text holds program text. MOVRA_REPLY_SEED=n runs that seed
// alone; a failure names its seed.
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/ErrorOf.h"
#include "commlib/tests/support/FakeController.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/RunQueueWait.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// The connection's timeout; the scripted gaps are fractions and multiples of it.
int timeoutMs() {
    return testtime::scaled(150);
}

// Every program text begins with a letter that begins no answer of these scripts: a controller
// that does not mark its messages leaves nothing else to tell them by.
const std::string ProgramMark = "Prog";

struct Step {
    std::string line;
    std::string reply;    // what the controller answers, up to the "?" of a refused command
    std::string expected; // what command() returns (trimmed), or "2010 " for a refused line
    bool refused = false;
    bool noReply = false;
    std::vector<std::pair<int, std::string>> pieces; // (ms after the one before, bytes)
    std::vector<std::string> program;                // program texts among the pieces, in order
    bool strict = false;     // its answer comes well within the timeout: it must get its reply
    bool recovers = false;   // ... whatever the step before it got
    bool colonSplit = false; // cut right after a ":" of text, the rest past a quarter timeout
    bool textLead = false;   // an answer that starts with ":" or ">"
    bool lateTail = false;   // times out; its tail, text and ":", comes in the next settle
};

class Script {
public:
    Script(unsigned seed, bool topBit, int t) : m_rng(seed), m_topBit(topBit), m_t(t) {}

    std::vector<Step> steps(int randomCount) {
        std::vector<Step> out;
        // The cases the random part must not leave to chance.
        {
            Step s = answered("MG \"TIME:\", 12");
            split(s, {{5, 2 * m_t / 5}});
            s.colonSplit = s.strict = true;
            out.push_back(s);
        }
        out.push_back(answered("MG \":x\";MG \">x\""));
        out.back().textLead = true;
        {
            Step s = answered("MG \"ab\" {N}");
            split(s, {{1, 3 * m_t / 2}});
            s.lateTail = true;
            s.strict = false;
            out.push_back(s);
        }
        out.push_back(answered("MG 7"));
        out.back().recovers = true; // the late tail has come and settled by its end
        out.push_back(noReply());
        for (int i = 0; i < randomCount; ++i) {
            const bool late = m_lateText;
            m_lateText = false;
            out.push_back(pick(8) == 0 ? noReply() : randomStep());
            // A program text still due holds this answer back (the controller's output keeps its order).
            out.back().strict = out.back().strict && !late;
        }
        return out;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    std::string programText() {
        std::string text = ProgramMark + std::to_string(++m_programs) + " says a:b>c?;\"\r\n";
        return text;
    }
    std::string marked(const std::string& text) const {
        std::string out = text;
        if (m_topBit)
            for (char& c : out)
                c = char(static_cast<unsigned char>(c) | 0x80);
        return out;
    }

    // A literal of the characters that trouble a reply's end; never a quote (that ends it).
    std::string literal() {
        static const char alphabet[] = ":>?; aZ";
        std::string text;
        for (int n = 1 + pick(5); n > 0; --n)
            text += alphabet[pick(int(sizeof alphabet) - 1)];
        return text;
    }

    std::string mgCommand() {
        std::string items;
        for (int n = 1 + pick(3); n > 0; --n) {
            if (!items.empty())
                items += ", ";
            const int k = pick(10);
            if (k < 6)
                items += "\"" + literal() + "\"";
            else if (k < 7)
                items += "{^34}"; // a quote
            else
                items += std::to_string(pick(199) - 99);
        }
        if (pick(5) == 0)
            items += " {N}";
        return "MG " + items;
    }

    // A line and the controller's answer to it, in one piece for now.
    Step answered(const std::string& line) {
        Step s;
        s.line = line;
        for (const std::string& c : ReplyScan::commandsOf(line)) {
            if (c == "XX") {
                s.reply += "?";
                s.refused = true;
                break;
            }
            if (c == "TP")
                s.reply += " 12, -3\r\n:";
            else if (c.rfind("MG", 0) == 0)
                s.reply += FakeController::printed(c.substr(2)) + ":";
            else
                s.reply += ":";
        }
        if (s.refused) {
            s.expected = "2010 ";
        } else {
            std::string r = s.reply;
            r.back() = ' ';
            const size_t b = r.find_first_not_of(" \t\r\n");
            s.expected = b == std::string::npos ? "" : r.substr(b, r.find_last_not_of(" \t\r\n") - b + 1);
        }
        s.pieces = {{0, s.reply}};
        s.strict = true;
        return s;
    }

    // Cuts the reply at the given positions, each rest coming the given ms after the piece before.
    void split(Step& s, const std::vector<std::pair<size_t, int>>& cuts) {
        std::vector<std::pair<int, std::string>> pieces;
        size_t from = 0;
        int gap = 0;
        for (const auto& [at, ms] : cuts) {
            pieces.emplace_back(gap, s.reply.substr(from, at - from));
            from = at;
            gap = ms;
        }
        pieces.emplace_back(gap, s.reply.substr(from));
        s.pieces = pieces;
    }

    int randomGap() {
        const int k = pick(20);
        if (k < 13)
            return pick(m_t / 5);
        if (k < 17)
            return m_t / 5 + pick(4 * m_t / 5);
        return m_t + pick(m_t + 1);
    }

    Step randomStep() {
        std::string line;
        for (int n = 1 + pick(3); n > 0; --n) {
            const int k = pick(20);
            const std::string c = k < 12 ? mgCommand() : k < 15 ? "SH" : k < 18 ? "TP" : "XX";
            line += (line.empty() ? "" : ";") + c;
        }
        Step s = answered(line);
        std::vector<size_t> at;
        for (int n = pick(4); n > 0 && s.reply.size() > 1; --n)
            at.push_back(1 + size_t(pick(int(s.reply.size()) - 1)));
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        std::vector<std::pair<size_t, int>> cuts;
        for (size_t a : at)
            cuts.emplace_back(a, randomGap());
        split(s, cuts);
        s.strict = std::all_of(s.pieces.begin(), s.pieces.end(),
                               [this](const auto& p) { return p.first < m_t / 5; });
        // A program prints meanwhile. Marked text may come anywhere; unmarked text comes between
        // whole answers (a refused line is followed by the library's question for its error text,
        // whose text answer could not be told from it).
        if (m_topBit && pick(2) == 0) {
            auto& piece = s.pieces[size_t(pick(int(s.pieces.size())))].second;
            const std::string text = programText();
            piece.insert(size_t(pick(int(piece.size()) + 1)), marked(text));
            s.program.push_back(text);
        } else if (!m_topBit && !s.refused && pick(3) == 0) {
            const std::string text = programText();
            if (pick(2) == 0)
                s.pieces.back().second += text;
            else
                s.pieces.emplace_back(pick(m_t), text);
            m_lateText = s.pieces.back().first >= m_t / 10;
            s.program.push_back(text);
        }
        return s;
    }

    // A command the controller never answers, while the program prints every half timeout.
    Step noReply() {
        Step s;
        s.line = "NR";
        s.noReply = true;
        s.pieces = {{0, ""}};
        for (int i = 0; i < 3; ++i) {
            const std::string text = programText();
            s.pieces.emplace_back(m_t / 2, marked(text));
            s.program.push_back(text);
        }
        return s;
    }

    std::mt19937 m_rng;
    bool m_topBit;
    int m_t;
    int m_programs = 0;
    bool m_lateText = false; // the last step's program text comes a while after its answer
};

struct Coverage {
    int colonSplit = 0, textLead = 0, lateTail = 0, silentLateTail = 0, unmarkedNoReply = 0;
    long long hostLateMs = 0; // the most that the threads waited for a processor in any one step
    int steps = 0, held = 0;  // steps, and those held to their reply
};

// One run: a connection, the script of one seed, the properties checked step by step.
void runScript(const std::string& transport, bool topBit, bool silent, unsigned seed, Coverage& seen,
               PtyPair* line) {
    SCOPED_TRACE("MOVRA_REPLY_SEED=" + std::to_string(seed) + " (" + transport +
                 (topBit ? ", marked" : ", unmarked") + (silent ? ", silent" : "") + ")");
    const int t = timeoutMs();
    FakeController fake;
    fake.identifyAs("ZRC4040", "1,2,3");
    fake.set("TC1", " 1 Unrecognized command\r\n:");
    fake.set("TP", " 12, -3\r\n:");
    std::string options = "-t 10000" + std::string(silent ? " -s" : "");
    if (const char* trail = std::getenv("MOVRA_REPLY_TRAIL")) // the debug trail of a run looked into
        options += " -d " + std::string(trail) + "." + std::to_string(seed);
    std::string address;
    if (transport == "serial") {
        fake.serveSerial(line->endB().toStdString());
        address = "COM79 9600 " + options;
    } else {
        if (transport == "udp") {
            fake.serveUdp();
            options += " -udp";
        }
        address = fake.address(options);
    }
    Script script(seed, topBit, t);
    const std::vector<Step> steps = script.steps(10);

    std::mutex lock;
    const Step* current = nullptr;
    bool answered = false;
    Clock::time_point answeredAt{};
    std::string sentProgram; // the program texts the controller has been given to print
    fake.setHandler([&](const std::string& l) -> std::string {
        std::lock_guard<std::mutex> g(lock);
        if (!current || answered || l != current->line)
            return FakeController::useTable;
        answered = true;
        answeredAt = Clock::now();
        for (const std::string& text : current->program)
            sentProgram += text;
        int at = 0;
        for (size_t i = 1; i < current->pieces.size(); ++i) {
            at += current->pieces[i].first;
            fake.sendLater(current->pieces[i].second, at);
        }
        return current->pieces.front().second;
    });

    std::unique_ptr<Movra> opened;
    const std::string failed = errorOf([&] { opened = std::make_unique<Movra>(address); });
    ASSERT_TRUE(opened) << failed;
    Movra& m = *opened;
    m.timeout_ms = t;
    std::string messages;

    bool previousOk = true;
    bool inStep = true; // the stream was seen in step: a whole answer came, and every byte since in time
    // Every step's bytes went out within a fifth of the timeout of their time, the threads on their
    // way waited for a processor no longer than that in all, and no unmarked text on its way was
    // cut by a reply.
    bool keptScript = true;
    RunQueueWait host;
    if (line) // the line's bytes pass through socat, which waits for a processor as the test does
        host.watch(line->relayPid());
    // ... and the kernel's workers, whose waits are known only as the host's stalls.
    auto hostLateMs = [&] { return host.takeTotalMs() + (line ? host.takeStallMs() : 0); };
    bool hostKept = true;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.line);
        // Unmarked program text still on its way as the command goes out may reach the library in
        // two reads (a busy host, a pseudo-terminal's buffers), the first before the command and
        // the rest inside its reply, where no rule can tell it from the answer.
        bool textOnItsWay = false;
        {
            std::lock_guard<std::mutex> g(lock);
            current = &s;
            answered = false;
            textOnItsWay = !topBit && messages.size() < sentProgram.size();
        }
        std::string reply;
        fake.takeSlipMs();
        hostLateMs();
        const auto start = Clock::now();
        const std::string e = errorOf([&] { reply = m.command(s.line); });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        messages += m.message(0);
        const std::string got = e.empty() ? reply : e;
        EXPECT_EQ(got.find(ProgramMark), std::string::npos) << got;
        const bool ok = s.refused ? e.rfind("2010 ", 0) == 0 : e.empty() && reply == s.expected;
        // A step is held to its reply when the controller kept its script and the host kept time:
        // on a busy host the answer or its pieces may go out later than written, or the library's
        // reader may wait for a processor, past the timeout (RunQueueWait.h). The bytes pass from
        // thread to thread, so the waits add up, and so does a piece that went out late.
        const long long threadsLate = host.takeTotalMs();
        const long long hostLate = threadsLate + (line ? host.takeStallMs() : 0);
        const bool hostOnTime = hostLate <= t / 5;
        // The host's stalls stay out of the cases' verdict: a quiet host has a few, which would
        // leave the cases unjudged there.
        seen.hostLateMs = std::max(seen.hostLateMs, threadsLate);
        hostKept = hostKept && hostOnTime;
        long long late = fake.takeSlipMs() + hostLate;
        {
            std::lock_guard<std::mutex> g(lock);
            late += answered
                        ? std::chrono::duration_cast<std::chrono::milliseconds>(answeredAt - start).count()
                        : t; // the line was not even read
        }
        const bool onTime = late <= t / 5;
        // An error is a timeout or a refusal. The controller is never in its monitor, so a monitor
        // error (3010) is a ">" of another answer read as this reply's first byte (where no answer
        // of this line begins with one): honest only where such bytes can be on the stream, as
        // for another reply taken as a success below.
        if (!e.empty()) {
            const bool outOfStep = !(inStep && onTime && !textOnItsWay);
            EXPECT_TRUE(ok || e.rfind("1010 ", 0) == 0 || e.rfind("1011 ", 0) == 0 ||
                        e.rfind("2011 ", 0) == 0 || (outOfStep && e.rfind("3010 ", 0) == 0))
                << "no honest error: " << e << (outOfStep ? "" : " (the stream was in step)");
        }
        // Another answer's bytes taken for this one's: only bytes of an earlier exchange that came
        // later than the library waited for them can do that, or unmarked program text cut by a
        // reply (on a silent connection the answers after it may stay out of step until one fits
        // whole), and a bare ":" of such a tail is a whole answer to most commands. Where every
        // byte came in time since the stream was last seen in step, it is a fault.
        if (e.empty() && inStep && onTime && !textOnItsWay) {
            EXPECT_TRUE(ok) << "another reply as a success: \"" << reply << "\", expected \"" << s.expected
                            << "\"";
        }
        keptScript = keptScript && onTime && (ok || !textOnItsWay);
        ++seen.steps;
        if (((s.strict && previousOk) || s.recovers) && onTime && !textOnItsWay) {
            ++seen.held;
            EXPECT_TRUE(ok) << got;
        }
        if (s.noReply) {
            if (hostOnTime) {
                EXPECT_LE(took, 2 * t + std::max(t / 2, testtime::scaled(200))) << got;
            }
            seen.unmarkedNoReply += !topBit && e.rfind("1011 ", 0) == 0;
        }
        seen.colonSplit += s.colonSplit && ok;
        seen.textLead += s.textLead && ok;
        if (i > 0 && steps[i - 1].lateTail && ok) {
            ++seen.lateTail;
            seen.silentLateTail += silent;
        }
        previousOk = ok;
        inStep = ok || (inStep && onTime && !textOnItsWay);
    }

    // Whatever is still owed settles ahead of one last command; then every program text has come.
    {
        std::lock_guard<std::mutex> g(lock);
        current = nullptr;
    }
    EXPECT_TRUE(fake.waitUntilSent());
    m.timeout_ms = 10000;
    // The settle ahead of it waits one timeout of the exchange that owes (the shorter one): a host
    // that held a thread back longer than that leaves the command unsent, and a silent stream out
    // of step (unmarked text cut by a reply) may still hold a stray ":" for it. Then it is asked
    // again; a stream in step on a host that kept time answers it at once.
    std::string endReply, endError;
    for (int attempt = 1;; ++attempt) {
        hostLateMs();
        endError = errorOf([&] { endReply = m.command("MG \"end\""); });
        const bool excused = !inStep || hostLateMs() > t / 5;
        if ((endError.empty() && endReply == "end") || !excused || attempt == 5)
            break;
    }
    EXPECT_EQ(endError, "");
    EXPECT_EQ(endReply, "end");
    std::string expected;
    {
        std::lock_guard<std::mutex> g(lock);
        expected = sentProgram;
    }
    waitUntilNoEvents([&] {
        messages += m.message(0);
        return messages.size() >= expected.size();
    });
    // Unmarked text that came late, into the next answer, cannot be told from it: there the
    // honest error of that command is all there is to check. A reply that came later than the
    // library waited for it (the host fell behind) is message text to a silent connection.
    if ((topBit && hostKept) || keptScript) {
        EXPECT_EQ(messages, expected);
    }
}

void runTransport(const std::string& transport) {
    EnsureCoreApplication("commlib_ReplyPropertyTest");
    std::unique_ptr<PtyPair> line;
    if (transport == "serial") {
        line = std::make_unique<PtyPair>();
        ASSERT_TRUE(line->ok());
        setenv("MOVRA_SERIAL_COM79", line->endA().toLocal8Bit().constData(), 1);
    }
    // Two seeds for each kind of connection, or the one asked for.
    const char* only = std::getenv("MOVRA_REPLY_SEED");
    Coverage seen;
    unsigned config = 0;
    for (const bool topBit : {true, false})
        for (const bool silent : {false, true}) {
            ++config;
            for (const unsigned n : {1u, 2u})
                if (!only || n == 1)
                    runScript(transport, topBit, silent,
                              only ? unsigned(std::strtoul(only, nullptr, 10)) : n * 16 + config, seen,
                              line.get());
        }
    std::printf("%d of %d steps held to their reply (the others strict in no script, or late)\n", seen.held,
                seen.steps);
    // Each case of the scripts was met at least once, where the host kept time throughout.
    if (seen.hostLateMs > timeoutMs() / 5) {
        std::printf(
            "Threads waited %lld ms for a processor in one step: which cases were met is not judged.\n",
            seen.hostLateMs);
        return;
    }
    EXPECT_GT(seen.colonSplit, 0);
    EXPECT_GT(seen.textLead, 0);
    EXPECT_GT(seen.lateTail, 0);
    EXPECT_GT(seen.silentLateTail, 0);
    EXPECT_GT(seen.unmarkedNoReply, 0);
}

TEST(ReplyProperty, Tcp) {
    runTransport("tcp");
}

TEST(ReplyProperty, Udp) {
    runTransport("udp");
}

TEST(ReplyProperty, SerialLine) {
    runTransport("serial");
}

} // namespace
