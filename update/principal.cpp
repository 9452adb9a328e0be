#include "update/principal.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace MiseAJour {

namespace {

using Tache = std::function<void()>;

// The tasks wait here, in posting order, for the one source below to run
// them. Handing them over under a mutex of our own, with a source that is
// made once and never freed, keeps every hand-over between threads visible
// to the thread checkers (the context's own locks are not).
struct Attente {
    std::mutex verrou;
    std::deque<Tache> taches;  // guarded by verrou
};

// Never destroyed: a task posted while the process exits must find it.
Attente& attente() {
    static Attente* a = new Attente;
    return *a;
}

bool enAttente() {
    std::lock_guard<std::mutex> l(attente().verrou);
    return !attente().taches.empty();
}

gboolean preparer(GSource*, gint* delai) {
    *delai = -1;
    return enAttente();
}

gboolean verifier(GSource*) { return enAttente(); }

// One task per dispatch, so that the loop's other sources keep their turn.
gboolean executer(GSource*, GSourceFunc, gpointer) {
    Tache tache;
    {
        std::lock_guard<std::mutex> l(attente().verrou);
        if (attente().taches.empty()) return G_SOURCE_CONTINUE;
        tache = std::move(attente().taches.front());
        attente().taches.pop_front();
    }
    // An exception must not unwind through the main loop's C frames.
    try {
        tache();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs fonctions = {preparer, verifier, executer, nullptr, nullptr, nullptr};

void attacherSource() {
    static std::once_flag fait;
    std::call_once(fait, [] {
        GSource* source = g_source_new(&fonctions, sizeof(GSource));
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_attach(source, g_main_context_default());
        // The context keeps its reference for ever.
        g_source_unref(source);
    });
}

}  // namespace

void posterPrincipal(std::function<void()> tache) {
    attacherSource();
    {
        std::lock_guard<std::mutex> l(attente().verrou);
        attente().taches.push_back(std::move(tache));
    }
    // Not g_main_context_invoke: it runs the task in place when the caller
    // can acquire the context, which would break the promise of the header.
    g_main_context_wakeup(g_main_context_default());
}

}  // namespace MiseAJour
