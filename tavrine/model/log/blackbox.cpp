#include "model/log/blackbox.h"

void blackbox_log(const std::string&, const std::string&, int, const char*, ...) {}
