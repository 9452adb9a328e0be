#include "ui/lancement.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>

#include "platform/paquet.h"

namespace {

constexpr const char* busDBus = "org.freedesktop.DBus";
constexpr const char* cheminDBus = "/org/freedesktop/DBus";
constexpr const char* interfaceDBus = "org.freedesktop.DBus";
// RequestName flag: fail at once instead of waiting in line for the name.
constexpr guint32 sansFileAttente = 4;
constexpr int delaiAppelBusMs = 5000;
// A new instance that runs this long without taking the id (its own
// registration failed) still runs: it was launched all the same.
constexpr guint delaiPriseDuNomS = 10;

constexpr std::string_view dossierExecutables = "/Contents/MacOS/";

// One launch in flight, shared by the sources that wait for it: it lives
// until the child has been reaped, which may be long after the outcome.
struct Lancement {
    std::function<void(bool)> fin;
    GDBusConnection* bus = nullptr;  // one reference held, or none without a session bus
    std::string id;
    std::string moi;  // our unique name on the bus
    guint veille = 0;
    bool conclu = false;

    ~Lancement() {
        if (veille) g_bus_unwatch_name(veille);
        if (bus) g_object_unref(bus);
    }
};

void appelerBus(GDBusConnection* bus, const char* methode, GVariant* parametres) {
    GVariant* r = g_dbus_connection_call_sync(bus, busDBus, cheminDBus, interfaceDBus, methode, parametres, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, delaiAppelBusMs, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

void conclure(Lancement* l, bool reussi) {
    if (l->conclu) return;
    l->conclu = true;
    if (l->veille) {
        g_bus_unwatch_name(l->veille);
        l->veille = 0;
    }
    // The new instance did not take over: be the running instance again, so
    // that later launches still reach this window.
    if (!reussi && l->bus) appelerBus(l->bus, "RequestName", g_variant_new("(su)", l->id.c_str(), sansFileAttente));
    auto fin = std::move(l->fin);
    if (fin) fin(reussi);
}

void nomApparu(GDBusConnection*, const gchar*, const gchar* proprietaire, gpointer donnees) {
    auto* l = static_cast<Lancement*>(donnees);
    if (proprietaire && l->moi != proprietaire) conclure(l, true);
}

using Partage = std::shared_ptr<Lancement>;

Lancement* de(gpointer donnees) { return static_cast<Partage*>(donnees)->get(); }
gpointer partager(const Partage& l) { return new Partage(l); }
void lacher(gpointer donnees) { delete static_cast<Partage*>(donnees); }

void enfantTermine(GPid pid, gint, gpointer donnees) {
    g_spawn_close_pid(pid);
    conclure(de(donnees), false);
}

// The outcome once started: without a bus nothing can hand the launch back
// to us, so started is launched (with a bus, after a while without the id);
// after a failed start, the failure.
gboolean conclureDemarre(gpointer donnees) {
    conclure(de(donnees), true);
    return G_SOURCE_REMOVE;
}
gboolean conclureEchec(gpointer donnees) {
    conclure(de(donnees), false);
    return G_SOURCE_REMOVE;
}

std::string nomExecutable(const std::string& paquet) {
    if (auto nom = Paquet::infoChaine(paquet, "CFBundleExecutable"); nom && !nom->empty()) return *nom;
    // The bundle is a copy of ours: its executable has our name.
    if (auto exe = Paquet::executable()) return exe->substr(exe->rfind('/') + 1);
    return {};
}

}  // namespace

void ouvrirNouvelleInstance(const Glib::RefPtr<Gio::Application>& application, const std::string& paquet,
                            const std::vector<std::string>& arguments, std::function<void(bool)> fin) {
    auto l = std::make_shared<Lancement>();
    l->fin = std::move(fin);
    l->id = application->get_id();
    GApplication* app = application->gobj();
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
        l->bus = G_DBUS_CONNECTION(g_object_ref(bus));
        if (const gchar* unique = g_dbus_connection_get_unique_name(bus)) l->moi = unique;
    }

    std::vector<std::string> args{paquet + std::string(dossierExecutables) + nomExecutable(paquet)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (l->bus) {
        appelerBus(l->bus, "ReleaseName", g_variant_new("(s)", l->id.c_str()));
        l->veille = g_bus_watch_name_on_connection(l->bus, l->id.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nomApparu,
                                                   nullptr, l.get(), nullptr);
    }

    GPid pid = 0;
    GError* erreur = nullptr;
    const bool lance = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                     &erreur);
    if (erreur) {
        // The window shows one sentence for every failure: the reason goes to the log.
        std::fprintf(stderr, "Orvane Agent: cannot start %s: %s\n", argv[0], erreur->message);
        g_error_free(erreur);
    }
    if (!lance) {
        g_idle_add_full(G_PRIORITY_DEFAULT, conclureEchec, partager(l), lacher);
        return;
    }
    g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, enfantTermine, partager(l), lacher);
    if (l->bus)
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, delaiPriseDuNomS, conclureDemarre, partager(l), lacher);
    else
        g_idle_add_full(G_PRIORITY_DEFAULT, conclureDemarre, partager(l), lacher);
}
