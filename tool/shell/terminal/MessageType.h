// Kinds of terminal messages, as numbered on the signals that carry them.
#pragma once

namespace MessageType {
enum Group { Status = 0, Error = 1, Interrupt = 2, Unsolicited = 3 };
}
