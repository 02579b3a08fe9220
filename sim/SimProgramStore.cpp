// Program and array memory of the simulator: "DL" and "QD" blocks, listings and array uploads.
#include "SimCore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/StdRegex.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace movrasim {

Result MovraSim::Impl::listing(const std::string& args) {
    int from = 0, to = int(program.size()) - 1;
    if (!args.empty()) {
        auto f = splitTopLevel(args, ',');
        if (!trim(f[0]).empty())
            from = std::atoi(trim(f[0]).c_str());
        if (f.size() > 1 && !trim(f[1]).empty())
            to = std::min(to, std::atoi(trim(f[1]).c_str()));
    }
    std::string s;
    for (int i = std::max(0, from); i <= to; ++i)
        s += std::to_string(i) + " " + program[size_t(i)] + "\r\n";
    if (s.empty())
        s = "\r\n";
    return Result::raw(s + ":");
}

// Takes the array name with brackets, then optional first index, last index and a "1" for
// comma-separated output. Whatever stands inside the brackets is ignored; the range comes from the
// later fields.
Result MovraSim::Impl::arrayUpload(const std::string& args) {
    auto f = splitTopLevel(args, ',');
    std::string name = trim(f[0]);
    auto b = name.find('[');
    if (b == std::string::npos)
        return Result::error(kArrayError);
    name = trim(name.substr(0, b));
    auto it = arrays.find(name);
    if (it == arrays.end())
        return Result::error(kArrayError);
    const auto& v = it->second;
    int first = 0, last = int(v.size()) - 1;
    if (f.size() > 1 && !trim(f[1]).empty())
        first = std::atoi(trim(f[1]).c_str());
    if (f.size() > 2 && !trim(f[2]).empty())
        last = std::atoi(trim(f[2]).c_str());
    const bool comma = f.size() > 3 && trim(f[3]) == "1";
    // first may be one past last, which uploads nothing and answers a bare ":". Anything further
    // apart is an error, which also catches a last index below -1.
    if (first < 0 || last >= int(v.size()) || first > last + 1)
        return Result::error(kArrayError);
    std::string s;
    for (int i = first; i <= last; ++i) {
        s += formatArrayValue(v[size_t(i)]);
        // In comma form just the final value is followed by a line end.
        s += comma ? (i < last ? "," : "\r\n") : "\r\n";
    }
    return Result::raw(s + ":");
}

// Records where the coming data goes and switches the client to data mode. Neither the array's
// existence nor the range is checked here; finishBlock() does that once the data is in. A last
// index of -1 stands for the array's end.
bool MovraSim::Impl::arrayDownloadStart(Client& c, const std::string& t, const std::string& args, Result& r) {
    auto f = splitTopLevel(args, ',');
    std::string name = trim(f[0]);
    auto b = name.find('[');
    if (b == std::string::npos)
        return false;
    c.qdName = trim(name.substr(0, b));
    c.qdFirst = f.size() > 1 && !trim(f[1]).empty() ? std::atoi(trim(f[1]).c_str()) : 0;
    c.qdLast = f.size() > 2 && !trim(f[2]).empty() ? std::atoi(trim(f[2]).c_str()) : -1;
    c.mode = Mode::QdData;
    c.blockHead = t;
    unlogLast();
    r = Result::silent();
    return true;
}

void MovraSim::Impl::finishBlock(Client& c, const std::string& data) {
    // Saved before the reset, because it still selects the program or array branch below.
    const Mode mode = c.mode;
    c.mode = Mode::Normal;
    logCommand(c, c.blockHead + "\r" + data + "\\");
    Result r = Result::done();
    if (mode == Mode::DlData) {
        std::vector<std::string> lines;
        std::string cur;
        for (char ch : data) {
            if (ch == '\r') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur += ch;
            }
        }
        // Keeps a last line that has no '\r'. "A\rB" and "A\rB\r" both give two lines, while blank
        // lines in between are kept.
        if (!cur.empty())
            lines.push_back(cur);
        // The start is compared alone first, so a huge one cannot overflow the sum. With a limit
        // of 1000, ten lines starting at 990 fit and eleven do not.
        bool fits = c.dlStart <= prof.lineLimit && c.dlStart + int(lines.size()) <= prof.lineLimit;
        for (auto& l : lines)
            fits = fits && int(l.size()) < prof.columnLimit;
        // Nothing has been changed up to here, so a refused download leaves the old program in
        // place and its threads running.
        if (!fits) {
            r = Result::error(kProgramFull);
        } else {
            program.resize(size_t(std::min<int>(c.dlStart, int(program.size()))));
            program.resize(size_t(c.dlStart));
            program.insert(program.end(), lines.begin(), lines.end());
            // the threads that ran the old program stop with it
            programs.halt();
            // a download that starts past the end leaves no blank tail behind
            while (!program.empty() && program.back().empty())
                program.pop_back();
        }
    } else {
        auto it = arrays.find(c.qdName);
        if (it == arrays.end()) {
            r = Result::error(kArrayError);
        } else {
            std::vector<double> values;
            // Empty cells are skipped, not stored as zero: "1,,3" fills two neighbouring elements.
            for (auto& cell : splitTopLevel(data, ',')) {
                std::string v = trim(cell);
                if (!v.empty())
                    values.push_back(std::strtod(v.c_str(), nullptr));
            }
            auto& arr = it->second;
            const int last = c.qdLast < 0 ? int(arr.size()) - 1 : c.qdLast;
            // Must pass before the copy, which has no bounds check of its own. With first 2 and
            // last 4, three values fit (2+3-1 = 4) and four are refused as a whole. Fewer values
            // leave the remaining elements unchanged.
            if (c.qdFirst < 0 || last >= int(arr.size()) || c.qdFirst + int(values.size()) - 1 > last) {
                r = Result::error(kArrayError);
            } else {
                std::copy(values.begin(), values.end(), arr.begin() + c.qdFirst);
            }
        }
    }
    deliver(c, r, 0, 1);
}

// Program and array memory commands. Each returns whether the command was taken (as core() answers).

bool MovraSim::Impl::cmdDL(Client& c, const std::string& t, const std::string& args, Result& r) {
    int start = 0;
    if (!args.empty()) {
        char* end = nullptr;
        long v = std::strtol(args.c_str(), &end, 10);
        // Trailing text or a negative start is refused before the client's state is touched, so it
        // stays in its current mode.
        if (*end || v < 0)
            return false;
        start = int(v);
    }
    c.mode = Mode::DlData;
    c.blockHead = t;
    c.dlStart = start;
    log.pop_back(); // logged whole when the block ends
    r = Result::silent();
    return true;
}

// Sends the lines without numbers, unlike listing(), and puts the byte 0x1a before the colon.
bool MovraSim::Impl::cmdUL(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    std::string s;
    for (auto& l : program)
        s += l + "\r\n";
    if (program.empty())
        s = "\r\n";
    r = Result::raw(s + "\x1a:");
    return true;
}

bool MovraSim::Impl::cmdLS(Client&, const std::string&, const std::string& args, Result& r) {
    r = listing(args);
    return true;
}

bool MovraSim::Impl::cmdLA(Client&, const std::string&, const std::string& args, Result& r) {
    if (!args.empty())
        return false;
    // Each array is shown with its size, such as "A[10]". With no arrays the answer is a bare ":",
    // without the blank line that "UL" and "LS" send.
    std::string s;
    for (auto& [name, v] : arrays)
        s += name + "[" + std::to_string(v.size()) + "]\r\n";
    r = Result::raw(s + ":");
    return true;
}

bool MovraSim::Impl::cmdQU(Client&, const std::string&, const std::string& args, Result& r) {
    r = arrayUpload(args);
    return true;
}

bool MovraSim::Impl::cmdQD(Client& c, const std::string& t, const std::string& args, Result& r) {
    return arrayDownloadStart(c, t, args, r);
}

// Works through all names even after a failure: known arrays are removed, and one unknown name is
// enough to make the answer an error.
bool MovraSim::Impl::cmdDA(Client&, const std::string&, const std::string& args, Result& r) {
    r = Result::done();
    for (auto& f : splitTopLevel(args, ',')) {
        std::string name = trim(f);
        auto b = name.find('[');
        // Without a bracket b is npos and substr takes the whole text, so "A" and "A[]" name the
        // same array.
        name = trim(name.substr(0, b));
        if (name == "*")
            arrays.clear();
        else if (!arrays.erase(name))
            r = Result::error(kArrayError);
    }
    return true;
}

// Items are handled one by one, so arrays created before or after a bad item remain although the
// answer is an error.
bool MovraSim::Impl::cmdDM(Client&, const std::string&, const std::string& args, Result& r) {
    r = Result::done();
    for (auto& f : splitTopLevel(args, ',')) {
        std::string item = trim(f);
        auto b = item.find('['), e = item.find(']');
        if (b == std::string::npos || e == std::string::npos || e < b) {
            r = Result::error(kArrayError);
            continue;
        }
        std::string name = trim(item.substr(0, b));
        int size = std::atoi(item.substr(b + 1, e - b - 1).c_str());
        // A negative size is raised to 0 first, since as size_t it would become huge.
        size_t total = size_t(std::max(size, 0));
        for (auto& [n, v] : arrays)
            total += v.size();
        // An existing name is refused, so resizing needs "DA" first. The 16000 elements are shared
        // by all arrays: with 15000 in use, 1000 more fit and 1001 do not. Text that is no number
        // reads as size 0 and fails as well.
        if (name.empty() || size <= 0 || arrays.count(name) || total > 16000 || arrays.size() >= 30)
            r = Result::error(kArrayError);
        else
            arrays[name] = std::vector<double>(size_t(size), 0.0);
    }
    return true;
}

} // namespace movrasim
