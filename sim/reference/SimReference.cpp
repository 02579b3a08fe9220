/*
 * Renders the command table as a small HTML help set held in memory: one page with every command,
 * a contents page linking into it, and a shared style sheet. The command page also carries a
 * tab-separated index of byte offsets and lengths, so a reader can cut out one command without
 * parsing HTML. Offsets are recorded while the page grows, so text already written must not change
 * length afterwards.
 */
#include "SimReference.h"

#include "sim/SimCommandTable.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace movrasim {

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed, since bytes above 127 would then compare as
        // negative and pass.
        if (static_cast<unsigned char>(c) > 127)
            throw std::logic_error("command reference text must be ASCII: " + text);
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Paragraphs are separated by blank lines.
std::string paragraphs(const std::string& text) {
    std::string out;
    size_t from = 0;
    // With <= an empty text still gives one empty paragraph. The last piece sets from to size + 2,
    // which ends the loop.
    while (from <= text.size()) {
        size_t to = text.find("\n\n", from);
        if (to == std::string::npos)
            to = text.size();
        out += "<p>" + escaped(text.substr(from, to - from)) + "</p>\n";
        from = to + 2;
    }
    return out;
}

// The id is the anchor that the contents page links to, and the length of the returned string
// becomes the size in the index.
std::string section(const CommandEntry& e) {
    return "<div class=\"command\" id=\"" + std::string(e.name) + "\">\n<h2>" + e.name +
           " <span class=\"title\">" + escaped(e.title) + "</span></h2>\n<pre class=\"syntax\">" +
           escaped(e.syntax) + "</pre>\n" + paragraphs(e.text) + "</div>\n";
}

// The index has one line per command with tabs between fields, so either character inside a field
// would shift the columns or split the entry.
void checkField(const std::string& text) {
    if (text.find_first_of("\t\r\n") != std::string::npos)
        throw std::logic_error("command reference index field holds a tab or line break: " + text);
}

const char* const style =
    R"(body { font-family: sans-serif; margin: 1em 2em; color: #202020; background: white; }
h1 { font-size: 150%; }
h2 { font-size: 120%; margin-bottom: 0.2em; border-bottom: 1px solid #c0c0c0; }
h2 .title { font-weight: normal; }
pre.syntax { background: #f0f0f0; padding: 0.3em 0.6em; margin: 0.3em 0; }
div.command { margin-bottom: 1.2em; }
ul.commands { columns: 3; }
)";

} // namespace

std::map<std::string, std::string> referenceFiles() {
    const std::vector<CommandEntry>& table = commandTable();

    // The first 50 characters hold the index's position as their only digits.
    const std::string placeholder(10, '0');
    std::string all = "<html><!-- index at " + placeholder +
                      " -->\n"
                      "<head><title>Command reference</title>"
                      "<link rel=\"stylesheet\" href=\"style.css\"></head>\n<body>\n"
                      "<h1>Command reference</h1>\n";
    std::string indexLines;
    for (const CommandEntry& e : table) {
        checkField(e.name);
        checkField(e.title);
        const std::string text = section(e);
        // Must run before the section is appended, because the page's current size is that
        // section's offset. With 200 bytes written and a 340-byte section, the entry ends in 200
        // and 340, and the next offset is 540.
        indexLines += std::string(e.name) + "\t" + e.name + "\t" + e.title + "\t" +
                      std::to_string(all.size()) + "\t" + std::to_string(text.size()) + "\n";
        all += text;
    }
    all += "</body>\n";
    // The index stays out of sight in a browser; its comment lines are not index lines.
    char position[16];
    // Zero-padded to the placeholder's ten characters, so the replacement moves nothing and the
    // recorded offsets stay valid: 48213 becomes 0000048213. The size is taken here because the
    // index comment is appended at exactly this point.
    std::snprintf(position, sizeof position, "%010zu", all.size());
    all.replace(all.find(placeholder), placeholder.size(), position);
    all += "<!--\n" + indexLines + "-->\n</html>\n";

    std::string contents =
        "<html>\n<head><title>MovraTools help</title>"
        "<link rel=\"stylesheet\" href=\"style.css\"></head>\n<body>\n"
        "<h1>Controller commands</h1>\n"
        "<p>The commands the controller answers, each with the forms it is typed in and what "
        "it does. In the terminal, type the start of a name and press Tab twice for a list, "
        "or a whole name and Tab twice for its page.</p>\n<ul class=\"commands\">\n";
    for (const CommandEntry& e : table)
        contents += "<li><a href=\"commall.html#" + std::string(e.name) + "\">" + e.name + "</a> " +
                    escaped(e.title) + "</li>\n";
    contents += "</ul>\n</body>\n</html>\n";

    // The keys are the file names that the links in both pages use, so they have to change
    // together.
    return {{"commall.html", all}, {"index.html", contents}, {"style.css", style}};
}

} // namespace movrasim
