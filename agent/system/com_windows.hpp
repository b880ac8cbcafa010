// Owners for COM: an interface pointer released when its owner goes, and the calling
// thread's membership of a COM apartment, left again when its owner goes (only if entering
// it succeeded, as CoUninitialize must balance each successful CoInitializeEx).
#pragma once

#include <windows.h>

#include <objbase.h>

namespace lirvano {

template <class T>
struct released {
    T* p = nullptr;
    released() = default;
    released(const released&) = delete;
    released& operator=(const released&) = delete;
    ~released() {
        if (p) p->Release();
    }
};

struct apartment {
    explicit apartment(DWORD model) : entered(SUCCEEDED(CoInitializeEx(nullptr, model))) {}
    apartment(const apartment&) = delete;
    apartment& operator=(const apartment&) = delete;
    ~apartment() {
        if (entered) CoUninitialize();
    }
    const bool entered;
};

}  // namespace lirvano
