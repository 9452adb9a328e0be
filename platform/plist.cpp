#include "platform/plist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Proprietes {

namespace {

// The XML reader of libplist is a small hand-written one: no DTD is read and
// no entity but the five predefined ones and character references is
// expanded, so only the tags written in the bytes can nest. This scan must
// never see less nesting than libplist does; it may see more. It therefore
// takes the bytes apart the way libplist does, and refuses whatever libplist
// could take apart otherwise: inside a tag, a declaration or a processing
// instruction, a zero byte (libplist compares tag names up to it, so
// "<array\0x>" opens an array), a '<' or an odd number of quotes (libplist
// skips quoted text there, so a quoted '>' moves where it thinks the tag
// ends); an internal DTD subset, and any other "<!" construct. Comments and
// CDATA sections end at their first terminator in libplist as here, quotes or
// not. A zero byte in a text does not move a tag: texte() refuses that value.
bool xmlAdmis(std::string_view s) {
    std::size_t profondeur = 0;
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
        std::string_view reste = s.substr(i);
        if (reste.starts_with("<!--") || reste.starts_with("<![CDATA[")) {
            const bool commentaire = reste.starts_with("<!--");
            std::string_view terminateur = commentaire ? "-->" : "]]>";
            std::size_t f = s.find(terminateur, i + (commentaire ? 4 : 9));
            if (f == std::string_view::npos) return false;
            i = f + terminateur.size();
            continue;
        }
        std::size_t fin = s.find('>', i + 1);
        if (fin == std::string_view::npos) return false;
        std::string_view balise = s.substr(i + 1, fin - i - 1);
        if (balise.find_first_of(std::string_view("<\0", 2)) != std::string_view::npos ||
            std::ranges::count(balise, '"') % 2 != 0)
            return false;
        i = fin + 1;
        if (balise.starts_with('?')) {
            if (!balise.ends_with('?')) return false;
            continue;
        }
        if (balise.starts_with('!')) {
            if (!balise.starts_with("!DOCTYPE") || balise.find('[') != std::string_view::npos) return false;
            continue;
        }
        const bool vide = balise.ends_with('/');
        std::string_view nom = balise.substr(0, balise.find_first_of(" \t\r\n"));
        if (nom.ends_with('/')) nom.remove_suffix(1);
        if (nom == "/array" || nom == "/dict") {
            if (profondeur > 0) --profondeur;
        } else if (!vide && (nom == "array" || nom == "dict")) {
            if (++profondeur > profondeurMax) return false;
        }
    }
    return true;
}

std::uint64_t grandBoutiste(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A binary list is a table of objects that refer to one another by index, and
// libplist parses each reference anew: a reference to an object already
// parsed elsewhere copies it, and a chain of arrays each holding the next one
// twice grows twofold per link (a few hundred bytes become gigabytes). So the
// tree libplist would build is measured here, by a walk with its own stack
// that remembers each object's height and size: refused when deeper than
// profondeurMax, when larger in nodes than the list in bytes (a list that
// shares no container has at most one node per byte), or when a reference
// loops back or points outside the table. Object kinds libplist does not read
// as scalars, arrays, sets or dictionaries are refused, so none can hide a
// container from this walk.
class ObjetsBinaires {
public:
    explicit ObjetsBinaires(std::string_view s) : d_(reinterpret_cast<const unsigned char*>(s.data())) {
        if (s.size() < 8 + 32) return;
        const unsigned char* remorque = d_ + s.size() - 32;
        tailleDecalage_ = remorque[6];
        tailleRef_ = remorque[7];
        nombre_ = grandBoutiste(remorque + 8, 8);
        racine_ = grandBoutiste(remorque + 16, 8);
        table_ = grandBoutiste(remorque + 24, 8);
        const std::uint64_t corps = s.size() - 32;
        valide_ = tailleDecalage_ >= 1 && tailleDecalage_ <= 8 && tailleRef_ >= 1 && tailleRef_ <= 8 &&
                  nombre_ > 0 && racine_ < nombre_ && table_ >= 8 && table_ <= corps &&
                  nombre_ <= (corps - table_) / tailleDecalage_;
    }

    bool valide() const { return valide_; }
    std::uint64_t nombre() const { return nombre_; }
    std::uint64_t racine() const { return racine_; }

    enum class Genre { illisible, scalaire, conteneur };

    // What an object is and, for a container, where its references start and
    // how many there are (a dictionary's keys count: libplist parses them too).
    Genre genre(std::uint64_t objet, std::uint64_t& debut, std::uint64_t& refs) const {
        const std::uint64_t o = grandBoutiste(d_ + table_ + objet * tailleDecalage_, tailleDecalage_);
        if (o < 8 || o >= table_) return Genre::illisible;
        const unsigned type = d_[o] >> 4;
        std::uint64_t compte = d_[o] & 0x0F;
        switch (type) {
            case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x8:
                return Genre::scalaire;
            case 0xA: case 0xC: case 0xD: break;
            default: return Genre::illisible;
        }
        debut = o + 1;
        if (compte == 0x0F) {
            if (debut >= table_ || (d_[debut] >> 4) != 0x1 || (d_[debut] & 0x0F) > 3) return Genre::illisible;
            const std::uint64_t largeur = std::uint64_t(1) << (d_[debut] & 0x0F);
            if (largeur > table_ - debut - 1) return Genre::illisible;
            compte = grandBoutiste(d_ + debut + 1, largeur);
            debut += 1 + largeur;
        }
        const std::uint64_t parCompte = type == 0xD ? 2 : 1;
        if (compte > (table_ - debut) / (parCompte * tailleRef_)) return Genre::illisible;
        refs = compte * parCompte;
        return Genre::conteneur;
    }

    std::uint64_t reference(std::uint64_t debut, std::uint64_t j) const {
        return grandBoutiste(d_ + debut + j * tailleRef_, tailleRef_);
    }

private:
    const unsigned char* d_;
    std::size_t tailleDecalage_ = 0;
    std::size_t tailleRef_ = 0;
    std::uint64_t nombre_ = 0;
    std::uint64_t racine_ = 0;
    std::uint64_t table_ = 0;
    bool valide_ = false;
};

static_assert(profondeurMax < 256, "heights are kept in a byte");

bool binaireAdmis(std::string_view s) {
    ObjetsBinaires objets(s);
    if (!objets.valide()) return false;
    // Within UINT32_MAX, as analyser bounds the size.
    const std::uint64_t noeudsMax = s.size();
    enum : unsigned char { inconnu, enCours, mesure };
    std::vector<unsigned char> etat(objets.nombre(), inconnu);
    std::vector<std::uint8_t> hauteur(objets.nombre(), 0);
    std::vector<std::uint32_t> noeuds(objets.nombre(), 0);
    struct Cadre {
        std::uint64_t objet, debut = 0, refs = 0, suivante = 0;
        std::size_t hauteur = 0;
        std::uint64_t noeuds = 1;
    };
    // One frame per container on the path from the root, so the stack's size
    // is the nesting reached so far.
    std::vector<Cadre> pile;
    // Adds a measured object under the frame on top, or ends the walk at the root.
    auto rendre = [&](std::uint64_t objet) {
        if (pile.empty()) return true;
        Cadre& parent = pile.back();
        if (pile.size() + hauteur[objet] > profondeurMax) return false;
        parent.hauteur = std::max<std::size_t>(parent.hauteur, hauteur[objet]);
        parent.noeuds += noeuds[objet];
        return parent.noeuds <= noeudsMax;
    };
    // Measures a scalar at once and puts a container on the stack.
    auto ouvrir = [&](std::uint64_t objet) {
        Cadre c{objet};
        switch (objets.genre(objet, c.debut, c.refs)) {
            case ObjetsBinaires::Genre::illisible: return false;
            case ObjetsBinaires::Genre::scalaire:
                etat[objet] = mesure;
                noeuds[objet] = 1;
                return rendre(objet);
            case ObjetsBinaires::Genre::conteneur: break;
        }
        if (pile.size() + 1 > profondeurMax) return false;
        etat[objet] = enCours;
        pile.push_back(c);
        return true;
    };
    if (!ouvrir(objets.racine())) return false;
    while (!pile.empty()) {
        Cadre& c = pile.back();
        if (c.suivante == c.refs) {
            const std::uint64_t objet = c.objet;
            etat[objet] = mesure;
            hauteur[objet] = std::uint8_t(c.hauteur + 1);
            noeuds[objet] = std::uint32_t(c.noeuds);
            pile.pop_back();
            if (!rendre(objet)) return false;
            continue;
        }
        const std::uint64_t enfant = objets.reference(c.debut, c.suivante++);
        if (enfant >= objets.nombre() || etat[enfant] == enCours) return false;
        if (!(etat[enfant] == mesure ? rendre(enfant) : ouvrir(enfant))) return false;
    }
    return true;
}

}  // namespace

Plist analyser(std::string_view contenu, std::size_t max) {
    if (contenu.starts_with("\xEF\xBB\xBF")) contenu.remove_prefix(3);
    if (contenu.empty() || contenu.size() > max || contenu.size() > UINT32_MAX) return Plist();
    const bool binaire = plist_is_binary(contenu.data(), uint32_t(contenu.size()));
    if (!(binaire ? binaireAdmis(contenu) : xmlAdmis(contenu))) return Plist();
    plist_t racine = nullptr;
    plist_from_memory(contenu.data(), uint32_t(contenu.size()), &racine);
    return Plist(racine);
}

std::optional<std::string> texte(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_STRING) return std::nullopt;
    uint64_t longueur = 0;
    const char* t = plist_get_string_ptr(noeud, &longueur);
    if (!t || std::memchr(t, 0, size_t(longueur))) return std::nullopt;
    return std::string(t, size_t(longueur));
}

std::optional<bool> booleen(plist_t noeud) {
    if (!noeud || plist_get_node_type(noeud) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t b = 0;
    plist_get_bool_val(noeud, &b);
    return b != 0;
}

std::string enXml(plist_t racine) {
    char* xml = nullptr;
    uint32_t longueur = 0;
    plist_to_xml(racine, &xml, &longueur);
    std::string r = xml ? std::string(xml, longueur) : std::string();
    if (xml) plist_to_xml_free(xml);
    return r;
}

}  // namespace Proprietes
