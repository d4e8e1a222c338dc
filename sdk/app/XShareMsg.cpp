/*
 * Files changes into nested maps and counts them by walking the maps, keeping no running total.
 */
#include "app/XShareMsg.h"

namespace XBASIC {

void XShareMsg::AddData(int type, int id, int keyIndex, const char* key, const char* value, int sequence)
{
    // A repeated type, id and keyIndex reuses its item, so Count() does not grow.
    SShareMsgItem& item = m_changes[type][id][keyIndex];
    item.sequence = sequence;
    item.key = key;
    item.value = value;
}

int XShareMsg::Count() const
{
    int n = 0;
    for (const auto& [type, objects] : m_changes)
        for (const auto& [id, keys] : objects)
            n += static_cast<int>(keys.size());
    return n;
}

}  // namespace XBASIC
