// The tool's version. The numbers come from the project's VERSION in the top-level
// CMakeLists.txt, the one place to change them. Any thread.
#pragma once

namespace program_version {

extern const int version_major;
extern const int version_minor;
// The build number: the self-updater's revision and the last figure of "0.5.1964".
extern const int version_build;

}  // namespace program_version
