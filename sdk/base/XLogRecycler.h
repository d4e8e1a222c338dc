// A process-wide store of freed log objects of one class (records, batches), kept for reuse so that
// a steady stream of them allocates nothing. Never destroyed: objects may be released by SDK
// threads while the process exits. Any thread.
#pragma once

#include "base/SpinLock.h"

#include <cstddef>
#include <cstdio>
#include <vector>

namespace XBASIC {

template <class T, std::size_t Kept>
class CXLogRecycler {
public:
    // A kept object, or null when the store is empty.
    static T* Take()
    {
        Store& store = Get();
        CSpinHold hold(store.lock);
        if (store.objects.empty())
            return nullptr;
        T* object = store.objects.back();
        store.objects.pop_back();
        return object;
    }

    // The end of a recycled object's Release, given the count its DecRef left: below 0 the fault
    // is reported and the object left alone; at 0 it is kept when keep is set and the store has
    // room, else deleted. Returns the count.
    static int Finish(T* object, int count, bool keep)
    {
        if (count < 0) {
            std::printf("Check Please Error(IReferable)!\n");
            std::fflush(stdout);
        }
        if (count != 0)
            return count;
        if (keep) {
            Store& store = Get();
            CSpinHold hold(store.lock);
            if (store.objects.size() < Kept) {
                store.objects.push_back(object);
                return 0;
            }
        }
        delete object;
        return 0;
    }

private:
    struct Store {
        CSpinLock lock;
        std::vector<T*> objects;
    };

    static Store& Get()
    {
        static auto* store = [] {
            auto* made = new Store;
            made->objects.reserve(Kept);
            return made;
        }();
        return *store;
    }
};

}  // namespace XBASIC
