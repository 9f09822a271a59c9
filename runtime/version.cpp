/*
 * Returns the version string compiled into the library, which callers can compare with their
 * headers' macro.
 */
#include <edgeview/version.h>

namespace edgeview {

const char* version() {
    return EDGEVIEW_VERSION_STRING;
}

}  // namespace edgeview
