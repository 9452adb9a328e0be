/*
 * Parses an address with GLib's GUri and recognises an update command only when its scheme is
 * Commun::schemaUrl and its host is "mettre-a-jour", both compared after ASCII lower-casing. It
 * then takes the first "version" query item and keeps it only if MiseAJour::composantes accepts
 * it. The unique_ptr deleters release every GLib allocation on every return path.
 */
#include "ui/url_commande.h"

#include <glib.h>

#include <memory>

#include "app/commun.h"
#include "update/version.h"

namespace {

constexpr std::string_view hoteMaj = "mettre-a-jour";
constexpr const char* nomVersion = "version";
// Query items are separated by "&" only, as the main application writes them.
constexpr const char* separateurs = "&";

struct LibererUri {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
struct LibererTexte {
    void operator()(char* t) const { g_free(t); }
};
using Texte = std::unique_ptr<char, LibererTexte>;

bool egalEnMinuscules(const char* texte, std::string_view attendu) {
    if (!texte) return false;
    Texte bas(g_ascii_strdown(texte, -1));
    return std::string_view(bas.get()) == attendu;
}

// The value of the first item named exactly "version"; nothing when there is
// none or it cannot be decoded.
std::optional<std::string> premiereVersion(const char* requete) {
    if (!requete) return std::nullopt;
    GUriParamsIter it;
    g_uri_params_iter_init(&it, requete, -1, separateurs, G_URI_PARAMS_NONE);
    for (;;) {
        char* nom = nullptr;
        char* valeur = nullptr;
        GError* erreur = nullptr;
        const bool suivant = g_uri_params_iter_next(&it, &nom, &valeur, &erreur);
        Texte n(nom), v(valeur);
        if (erreur) g_error_free(erreur);
        // Reaching the end, or an item that fails to decode, ends the search with nothing, even if
        // a later item is named "version".
        if (!suivant) return std::nullopt;
        // Only the first item named "version" decides: "version=2&version=3" gives "2".
        if (n && std::string_view(n.get()) == nomVersion) {
            if (!v) return std::nullopt;
            return std::string(v.get());
        }
    }
}

}  // namespace

std::optional<CommandeMaj> lireCommande(std::string_view adresse) {
    const std::string texte(adresse);
    GError* erreur = nullptr;
    // G_URI_FLAGS_ENCODED_QUERY leaves the query percent-encoded, so each item is decoded only
    // after splitting. For example, "version=1%262" stays one item whose value is "1&2", instead
    // of a false "&" splitting it in two.
    std::unique_ptr<GUri, LibererUri> uri(g_uri_parse(texte.c_str(), G_URI_FLAGS_ENCODED_QUERY, &erreur));
    if (erreur) g_error_free(erreur);
    if (!uri) return std::nullopt;
    if (!egalEnMinuscules(g_uri_get_scheme(uri.get()), Commun::schemaUrl)) return std::nullopt;
    if (!egalEnMinuscules(g_uri_get_host(uri.get()), hoteMaj)) return std::nullopt;

    // An address that matches but carries no usable version still gives a command, with its
    // version left empty. This keeps it apart from "not a command at all".
    CommandeMaj commande;
    auto version = premiereVersion(g_uri_get_query(uri.get()));
    if (version && MiseAJour::composantes(*version)) commande.version = std::move(version);
    return commande;
}
