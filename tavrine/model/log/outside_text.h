// Texts from outside the tool (device serials, names and versions, peers' answers, task files)
// on their way into a log line or onto a terminal: every control character becomes a visible
// escape, so that such a text can neither start a line of its own, turn a line around nor send
// the terminal a command. Pure functions; any thread.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace log_text {

// C0 controls and DEL become "\n", "\r", "\t" or "\xHH"; C1 controls (U+0080 to U+009F), the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the
// line and paragraph separators (U+2028, U+2029) "\uHHHH"; every byte that is no part of
// well-formed UTF-8 "\xHH"; everything else stays as it is. The result holds no control
// character, so escaping it again changes nothing.
std::string escape_controls(std::string_view utf8);
// The same rules over the text's UTF-8 form.
QString escape_controls(const QString& text);

// The longest outside text a message quotes whole.
constexpr int shown_length = 160;
// An outside text as a message quotes it (a name, a host, a path, a field, a device's text): one
// longer than shown_length characters keeps its first and its last characters around "...", so
// that a text of megabytes neither floods every line that names it nor becomes unrecognisable.
// A character outside the Basic Multilingual Plane is never cut in two.
QString shortened(const QString& text);

}  // namespace log_text
