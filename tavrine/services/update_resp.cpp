/*
 * Tells whether a firmware is on offer by an exact, case-sensitive name match; its type and
 * sdk_type play no part.
 */
#include "services/update_resp.h"

#include <algorithm>

namespace client {

bool update_resp::contains(const QString& name) const
{
    return firmware_list_contains(updates, name);
}

bool firmware_list_contains(const update_resp::firmware_list& list, const QString& name)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&name](const update_resp::firmware& entry) { return entry.firmware == name; });
}

}  // namespace client
