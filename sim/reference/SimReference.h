// The command reference made from the simulator's command table: the files of the help folder that
// MovraTools reads ("commall.html" with its index of help sections, "index.html", "style.css").
#pragma once

#include <map>
#include <string>

namespace movrasim {

// File name in the folder -> content. Throws std::logic_error when the table holds text the
// reference's index cannot carry (non-ASCII, tabs or line breaks in a title).
std::map<std::string, std::string> referenceFiles();

} // namespace movrasim
