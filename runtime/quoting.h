#pragma once

#include <string>

namespace edgeview {

// A file name as the one-line messages show it: as it stands, unless it holds a control
// character (a newline would split the line), in which case it is quoted for the shell as
// coreutils quotes it: 'a'$'\n''b', with \a \b \t \n \v \f \r and \ooo for the others.
std::string quotedFileName(const std::string& name);

}  // namespace edgeview
