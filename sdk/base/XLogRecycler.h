// A process-wide store of freed log objects of one class (records, batches), kept for reuse so that
// a steady stream of them allocates nothing. Never destroyed: objects may be released by SDK
// threads while the process exits. Any thread.
#pragma once

#include "base/SpinLock.h"

#include <array>
#include <cstddef>

namespace XBASIC {

template <class T, std::size_t Kept>
class CXLogRecycler {
public:
    // The object kept longest, or null when the store is empty. The one freed last is the one whose
    // memory another core (the log client's handler, which read it) most likely still holds: the
    // logger that fills it would take every line of it from that core.
    static T* Take()
    {
        Store& store = Get();
        CSpinHold hold(store.lock);
        if (store.count == 0)
            return nullptr;
        T* object = store.objects[store.first];
        store.first = (store.first + 1) % Kept;
        --store.count;
        return object;
    }

    // The end of a recycled object's last Release: it is kept when keep is set and the store has
    // room, else deleted.
    static void Keep(T* object, bool keep)
    {
        if (keep) {
            Store& store = Get();
            CSpinHold hold(store.lock);
            if (store.count < Kept) {
                store.objects[(store.first + store.count) % Kept] = object;
                ++store.count;
                return;
            }
        }
        delete object;
    }

private:
    // The kept objects, oldest first, in a ring.
    struct Store {
        CSpinLock lock;
        std::array<T*, Kept> objects{};
        std::size_t first = 0;
        std::size_t count = 0;
    };

    static Store& Get()
    {
        static auto* store = new Store;
        return *store;
    }
};

}  // namespace XBASIC
