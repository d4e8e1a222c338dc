/*
 * Builds reduced target lists by copying the text and then each entry that passes the filter,
 * leaving the source list as it was.
 */
#include "model/packs/device_list.h"

namespace model_structures {

device_entry::device_entry() = default;
device_entry::~device_entry() = default;

device_list::device_list() = default;
device_list::device_list(const device_list& other) = default;
device_list& device_list::operator=(const device_list& other) = default;
device_list::~device_list() = default;

device_list device_list::checked_copy(const device_list& content)
{
    device_list copy;
    copy.text = content.text;
    for (const auto& entry : content.entries) {
        // A default entry fails here: checked starts true, but enabled starts false.
        if (entry.enabled && entry.checked)
            copy.entries.append(entry);
    }
    return copy;
}

}  // namespace model_structures
