// A cJSON tree owned by a test, and its compact text.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>

struct JsonTreeDeleter {
    void operator()(cJSON* node) const { cJSON_Delete(node); }
};
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

inline std::string Compact(const cJSON* node)
{
    char* text = cJSON_PrintUnformatted(node);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}
