/*
 * Rewrites a name holding control bytes in one pass, switching quoting form as the kind of
 * character changes; other names return unchanged, even with spaces or quotes.
 */
#include <edgeview/runtime/quoting.h>

#include <algorithm>

namespace edgeview {
namespace {

bool isControl(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the < 0x20 test
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void appendEscaped(std::string& out, char c) {
    static constexpr char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
    const auto byte = static_cast<unsigned char>(c);
    out += '\\';
    if (byte >= 7 && byte <= 13) {
        out += kLetters[byte - 7];
        return;
    }
    // Three octal digits, high bits first: 0x1B gives \033, 0x7F gives \177.
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string quotedFileName(const std::string& name) {
    if (std::none_of(name.begin(), name.end(), isControl)) return name;
    // Printable runs in single quotes (a quote itself as \'), control runs in $'...'.
    std::string out;
    bool inQuotes = false;
    for (std::size_t i = 0; i < name.size();) {
        if (isControl(name[i])) {
            if (inQuotes) out += '\'', inQuotes = false;
            out += "$'";
            // Advances the outer loop's i, so adjacent control characters share one $'...'.
            for (; i < name.size() && isControl(name[i]); ++i)
                appendEscaped(out, name[i]);
            out += '\'';
        } else if (name[i] == '\'') {
            // Inside single quotes the shell takes a backslash literally, so the run must close
            // first.
            if (inQuotes) out += '\'', inQuotes = false;
            out += "\\'";
            ++i;
        } else {
            if (!inQuotes) out += '\'', inQuotes = true;
            out += name[i++];
        }
    }
    if (inQuotes) out += '\'';
    return out;
}

}  // namespace edgeview
