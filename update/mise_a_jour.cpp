#include "update/mise_a_jour.h"

#include "platform/file_serie.h"
#include "platform/arbre.h"
#include "update/principal.h"

#include <openssl/crypto.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace MiseAJour {

namespace {

struct Rappels {
    std::function<void(Etape)> etape;
    std::function<void(Issue)> fin;
};
using PartRappels = std::shared_ptr<const Rappels>;

// One run, as far as the exit needs to know it.
struct Course {
    std::mutex verrou;
    std::optional<Etape> etape;  // guarded by verrou: the last step reached
    std::optional<Issue> issue;  // guarded by verrou: the outcome, once known
    bool montree = false;        // guarded by verrou: fin has run on the main loop
};
using PartCourse = std::shared_ptr<Course>;

// Every run of the process. Never destroyed: a thread still running while
// the process exits must find it.
struct Courses {
    std::atomic<bool> abandon{false};
    std::mutex verrou;
    std::vector<std::thread> fils;       // guarded by verrou: the downloads, joined at the exit
    std::vector<PartCourse> lancees;     // guarded by verrou
};

Courses& courses() {
    static Courses* c = new Courses;
    return *c;
}

void posterEtape(const PartRappels& r, const PartCourse& c, Etape e) {
    {
        std::lock_guard<std::mutex> l(c->verrou);
        c->etape = e;
    }
    posterPrincipal([r, e] {
        if (r->etape) r->etape(e);
    });
}

void posterFin(const PartRappels& r, const PartCourse& c, Issue issue) {
    {
        std::lock_guard<std::mutex> l(c->verrou);
        c->issue = issue;
    }
    posterPrincipal([r, c, issue = std::move(issue)] {
        {
            std::lock_guard<std::mutex> l(c->verrou);
            c->montree = true;
        }
        if (r->fin) r->fin(issue);
    });
}

std::string dossierDe(const std::string& chemin) {
    auto barre = chemin.rfind('/');
    return barre == std::string::npos ? std::string() : chemin.substr(0, barre);
}

// The download's private folder, removed with its last owner: after the
// installation, or with the installation's task when a stopping queue drops it.
class DossierTelecharge {
public:
    explicit DossierTelecharge(std::string chemin) : chemin_(std::move(chemin)) {}
    ~DossierTelecharge() { supprimer(); }
    DossierTelecharge(const DossierTelecharge&) = delete;
    DossierTelecharge& operator=(const DossierTelecharge&) = delete;
    void supprimer() {
        if (!chemin_.empty()) supprimerPossede(chemin_);
        chemin_.clear();
    }

private:
    std::string chemin_;
};

const char* nomEtape(const std::optional<Etape>& e) {
    if (!e) return "before the download";
    switch (*e) {
        case Etape::telechargement: return "during the download";
        case Etape::verification: return "during the verification";
        case Etape::installation: return "during the installation";
    }
    return "";
}

// What the exit log says of a run whose outcome was never shown.
std::optional<std::string> bilan(Course& c) {
    std::lock_guard<std::mutex> l(c.verrou);
    if (c.montree) return std::nullopt;
    if (c.issue && c.issue->cas == Issue::Cas::installee)
        return "update to version " + c.issue->version + " installed; its relaunch was abandoned";
    if (c.issue && c.issue->cas == Issue::Cas::aJour) return std::nullopt;
    return std::string("update abandoned ") + nomEtape(c.etape) + "; the installed version is unchanged";
}

// Joins the download thread with that id, if it is still listed; it is
// ending, or has ended, so the wait is short.
void joindre(std::thread::id id) {
    std::thread fil;
    {
        std::lock_guard<std::mutex> l(courses().verrou);
        auto& fils = courses().fils;
        for (auto it = fils.begin(); it != fils.end(); ++it)
            if (it->get_id() == id) {
                fil = std::move(*it);
                fils.erase(it);
                break;
            }
    }
    if (fil.joinable()) fil.join();
}

}  // namespace

FileSerie& file() {
    static FileSerie f{std::string(etiquetteFile)};
    return f;
}

void nettoyer(const std::string& destination) {
    file().async([destination] { nettoyerRestes(destination); });
}

void lancer(const std::string& destination, const std::string& versionCourante, std::function<void(Etape)> etape,
            std::function<void(Issue)> fin) {
    Courses& toutes = courses();
    // The process is ending: nothing new starts.
    if (toutes.abandon.load()) return;
    PartRappels rappels = partagerSurPrincipal(Rappels{std::move(etape), std::move(fin)});
    auto course = std::make_shared<Course>();
    {
        std::lock_guard<std::mutex> l(toutes.verrou);
        // Runs whose outcome was shown have nothing left to say at the exit.
        std::erase_if(toutes.lancees, [](const PartCourse& c) {
            std::lock_guard<std::mutex> lc(c->verrou);
            return c->montree;
        });
        toutes.lancees.push_back(course);
    }
    if (!emplacementModifiable(destination)) {
        posterFin(rappels, course, Issue::echec(Echec::emplacement()));
        return;
    }
    nettoyer(destination);
    posterEtape(rappels, course, Etape::telechargement);
    auto suite = [rappels, course, destination, versionCourante](Telechargement resultat) {
        if (auto* echec = std::get_if<Echec>(&resultat)) {
            posterFin(rappels, course, Issue::echec(*echec));
            return;
        }
        std::string dmg = std::get<std::string>(std::move(resultat));
        auto dossier = std::make_shared<DossierTelecharge>(dossierDe(dmg));
        file().async([rappels, course, destination, versionCourante, dmg, dossier] {
            Issue issue = installer(
                dmg, destination, versionCourante, [&](Etape e) { posterEtape(rappels, course, e); },
                &courses().abandon, dossierDe(dmg));
            // The download's private folder goes before the outcome is told.
            dossier->supprimer();
            // The queue's thread outlives the TLS library when the process
            // exits (the library cleans up first), so its per-thread state
            // from the signature checks goes now, as the download's does.
            OPENSSL_thread_stop();
            posterFin(rappels, course, std::move(issue));
        });
    };
    // The download's last act has the queue join its thread, so that no
    // finished thread waits for the exit. The list is held while the thread
    // starts: that join cannot look for it before it is there.
    auto terminer = [suite = std::move(suite)](Telechargement r) {
        suite(std::move(r));
        file().async([id = std::this_thread::get_id()] { joindre(id); });
    };
    std::lock_guard<std::mutex> l(toutes.verrou);
    // The clean-up queued above goes first: it would otherwise look at the
    // download's new folder in the moment before it is held.
    std::thread fil = lancerTelechargement(url(), std::move(terminer), &toutes.abandon, [] { file().sync([] {}); });
    if (fil.joinable()) toutes.fils.push_back(std::move(fil));
}

std::vector<std::string> arreter() {
    Courses& toutes = courses();
    toutes.abandon = true;
    std::vector<std::thread> fils;
    {
        std::lock_guard<std::mutex> l(toutes.verrou);
        fils.swap(toutes.fils);
    }
    for (auto& f : fils) f.join();
    // The running task stops at its next step; those still queued are dropped.
    file().arreter();
    std::vector<std::string> bilans;
    std::lock_guard<std::mutex> l(toutes.verrou);
    for (const auto& c : toutes.lancees)
        if (auto b = bilan(*c)) bilans.push_back(*b);
    return bilans;
}

}  // namespace MiseAJour
