#include "update/principal.h"

#include <glib.h>

namespace MiseAJour {

namespace {

using Tache = std::function<void()>;

gboolean executer(gpointer donnees) {
    // An exception must not unwind through the main loop's C frames.
    try {
        (*static_cast<Tache*>(donnees))();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void liberer(gpointer donnees) { delete static_cast<Tache*>(donnees); }

}  // namespace

void posterPrincipal(std::function<void()> tache) {
    // Not g_main_context_invoke: it runs the task in place when the caller
    // can acquire the context, which would break the promise above.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, executer, new Tache(std::move(tache)), liberer);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace MiseAJour
