// The window's layout and its Return key. Sizes are in points of the
// reference layout, one pixel each here: 20 + 64 + 16 + 340 + 20 = 460 wide.

#include <gtkmm.h>

#include "ui/interface.h"

namespace {

constexpr int marge = 20;           // insets of the root, all four sides
constexpr int espaceRacine = 20;    // between the top row and the button row
constexpr int tailleIcone = 64;
constexpr int espaceLigneHaut = 16;  // between the icon and the text column
constexpr int largeurColonne = 340;
constexpr int espaceColonne = 8;
constexpr int largeurTexteMaj = 316;  // the column less the spinner and its spacing
constexpr int espaceLigneMaj = 8;
constexpr int espaceBoutons = 8;  // the default spacing of a row of controls
constexpr int largeurFenetre = marge + tailleIcone + espaceLigneHaut + largeurColonne + marge;
constexpr int hauteurFenetre = 220;  // the content grows with the length of the texts

constexpr const char* titre = "Orvane Agent";
constexpr const char* fichierIcone = "/Contents/Resources/orvane-agent.svg";
constexpr const char* iconeSecours = "application-x-executable";

// The title in the bold system font of size 15; the note in the small
// system font size, in the secondary label colour (the theme's dim-label).
constexpr const char* styles =
    ".orvane-titre { font-weight: bold; font-size: 15px; }\n"
    ".orvane-note { font-size: 11px; }\n";

Gtk::Label* etiquetteEnveloppee(int largeur) {
    auto* l = Gtk::make_managed<Gtk::Label>();
    l->set_wrap(true);
    l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    l->set_xalign(0.0f);
    l->set_halign(Gtk::Align::START);
    // The label asks for exactly this width and wraps inside it, instead of
    // asking for the width of its whole text on one line.
    l->set_size_request(largeur, -1);
    l->set_max_width_chars(1);
    l->set_selectable(false);
    return l;
}

Gtk::Image* icone(const std::string& paquet) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    try {
        auto pixbuf = Gdk::Pixbuf::create_from_file(paquet + fichierIcone, tailleIcone, tailleIcone, true);
        image->set(Gdk::Texture::create_for_pixbuf(pixbuf));
    } catch (const Glib::Error&) {
        image->set_from_icon_name(iconeSecours);
    }
    image->set_pixel_size(tailleIcone);
    image->set_size_request(tailleIcone, tailleIcone);
    image->set_valign(Gtk::Align::START);
    return image;
}

void chargerStyles() {
    auto fournisseur = Gtk::CssProvider::create();
    fournisseur->load_from_data(styles);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), fournisseur,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void Interface::construireFenetre() {
    chargerStyles();

    auto* etiquetteTitre = Gtk::make_managed<Gtk::Label>(titre);
    etiquetteTitre->add_css_class("orvane-titre");
    etiquetteTitre->set_halign(Gtk::Align::START);
    etiquetteTitre->set_xalign(0.0f);

    etiquetteEtat = etiquetteEnveloppee(largeurColonne);

    auto* note = etiquetteEnveloppee(largeurColonne);
    note->set_text(textes.discret);
    note->add_css_class("orvane-note");
    note->add_css_class("dim-label");

    boutonAction = Gtk::make_managed<Gtk::Button>();
    boutonAction->set_halign(Gtk::Align::START);
    boutonAction->signal_clicked().connect(sigc::mem_fun(*this, &Interface::action));
    boutonAction->set_visible(false);

    etiquetteMaj = etiquetteEnveloppee(largeurTexteMaj);
    etiquetteMaj->set_valign(Gtk::Align::BASELINE);

    indicateurMaj = Gtk::make_managed<Gtk::Spinner>();
    indicateurMaj->set_valign(Gtk::Align::BASELINE);
    indicateurMaj->set_visible(false);

    ligneMaj = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, espaceLigneMaj);
    ligneMaj->append(*indicateurMaj);
    ligneMaj->append(*etiquetteMaj);
    ligneMaj->set_halign(Gtk::Align::START);
    ligneMaj->set_visible(false);

    auto* colonne = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, espaceColonne);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{etiquetteTitre, etiquetteEtat, note, ligneMaj, boutonAction})
        colonne->append(*w);
    colonne->set_size_request(largeurColonne, -1);
    colonne->set_valign(Gtk::Align::START);

    auto* ligneHaut = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, espaceLigneHaut);
    ligneHaut->append(*icone(paquet));
    ligneHaut->append(*colonne);
    ligneHaut->set_halign(Gtk::Align::START);

    auto* boutonDesinstaller = Gtk::make_managed<Gtk::Button>(textes.boutonDesinstaller);
    boutonDesinstaller->signal_clicked().connect(sigc::mem_fun(*this, &Interface::desinstaller));

    boutonMaj = Gtk::make_managed<Gtk::Button>(textes.boutonMaj);
    boutonMaj->signal_clicked().connect(sigc::mem_fun(*this, &Interface::actionMaj));

    boutonOK = Gtk::make_managed<Gtk::Button>(textes.boutonOK);
    boutonOK->signal_clicked().connect(sigc::mem_fun(*this, &Interface::fermer));
    boutonEntree = boutonOK;

    auto* espaceur = Gtk::make_managed<Gtk::Box>();
    espaceur->set_hexpand(true);

    auto* ligneBoutons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, espaceBoutons);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{boutonDesinstaller, espaceur, boutonMaj, boutonOK})
        ligneBoutons->append(*w);
    // As wide as the top row: the root stretches both rows to its width.
    ligneBoutons->set_halign(Gtk::Align::FILL);

    auto* racine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, espaceRacine);
    racine->append(*ligneHaut);
    racine->append(*ligneBoutons);
    racine->set_margin(marge);

    fenetre = std::make_unique<Gtk::Window>();
    fenetre->set_title(titre);
    fenetre->set_resizable(false);
    fenetre->set_deletable(true);
    fenetre->set_default_size(largeurFenetre, hauteurFenetre);
    fenetre->set_child(*racine);
    fenetre->set_default_widget(*boutonOK);
    fenetre->signal_close_request().connect(
        [this] {
            fermer();
            return false;
        },
        false);

    // Return must reach the chosen button wherever the focus is, so the
    // shortcut is caught before any focused control sees the key.
    auto raccourcis = Gtk::ShortcutController::create();
    raccourcis->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    raccourcis->set_scope(Gtk::ShortcutScope::LOCAL);
    auto entree = Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) { return toucheEntree(); });
    for (guint touche : {GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_ISO_Enter})
        raccourcis->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(touche), entree));
    fenetre->add_controller(raccourcis);
}

bool Interface::toucheEntree() {
    if (!boutonEntree || !boutonEntree->get_visible() || !boutonEntree->is_sensitive()) return false;
    boutonEntree->activate();
    return true;
}
