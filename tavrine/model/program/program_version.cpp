#include "model/program/program_version.h"

// Only this file is compiled with the numbers, so a new version rebuilds nothing else.
const int program_version::version_major = TAVRINE_VERSION_MAJOR;
const int program_version::version_minor = TAVRINE_VERSION_MINOR;
const int program_version::version_build = TAVRINE_VERSION_BUILD;
