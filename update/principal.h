#pragma once
// Handing work to the window's main loop: the default GLib main context.

#include <functional>
#include <memory>

namespace MiseAJour {

// Queues the task on the default main context and returns at once, from any
// thread, even the main one: the task never runs inside this call. Tasks
// posted from one thread run in the order they were posted.
void posterPrincipal(std::function<void()> tache);

// A shared value whose last owner, on whichever thread it lets go, hands its
// destruction to the main loop: the caller's callbacks may hold objects that
// only the main thread may release.
template <typename T>
std::shared_ptr<T> partagerSurPrincipal(T valeur) {
    return std::shared_ptr<T>(new T(std::move(valeur)), [](T* p) {
        posterPrincipal([p] { delete p; });
    });
}

}  // namespace MiseAJour
