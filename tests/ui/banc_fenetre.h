#pragma once
// The bench of the window tests: a user with a home, an X server, a session,
// and what the tests ask of them again and again.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "tests/support/fenetre.h"
#include "ui/textes.h"

namespace essai {

inline const std::string installe = "/Applications/Orvane Agent.app";
inline const std::string plistService = "/Contents/Library/LaunchAgents/com.quaderlin.orvane.agent.plist";
// Two ticks of the window's status poll, and a margin.
inline constexpr auto deuxTics = 4s;

// Whether the relay answers PING, as the session's user, with this version.
bool serviceRepond(const Session& session, const std::string& version);
// How many login items the launch service holds for the user; 255 when
// they cannot be read.
int inscriptions(const Session& session);
// The window programs (not relays) of the session running the executable of
// this bundle.
std::vector<pid_t> fenetresDe(const Session& session, const std::string& paquet);
// What the launch service that the window started has said, and what its
// relay job wrote.
std::string journalSuperviseur(const Session& session);
// Presses the window's uninstall button, then the confirmation dialog's, as
// the user does; false when either could not be pressed.
bool desinstaller(Accessibilite& a11y, pid_t fenetre, const Textes& t);

class BancFenetre : public ::testing::Test {
protected:
    void demarrer(const std::string& langue = "en", OptionsSession options = {});

    const Textes& textes() const { return langue_ == "fr" ? Textes::fr : Textes::en; }
    // The name of a screenshot: the state and the language.
    std::string image(const std::string& etat) const { return etat + "-" + langue_; }
    std::string telecharge() const { return bac.home() + "/Downloads/Orvane Agent.app"; }
    // The version of the built bundle.
    static std::string versionConstruite();
    // Whether the relay answers PING, as the session's user, with this version.
    bool serviceRepond(const std::string& version) const;
    // How many login items the launch service holds for the user; 255 when
    // they cannot be read.
    int inscriptions() const;
    // The window programs (not relays) of the session running the executable
    // of this bundle.
    std::vector<pid_t> fenetresDe(const std::string& paquet) const;
    // What the launch service that the window started has said, and what its
    // relay job wrote.
    std::string journalSuperviseur() const;
    // Waits until the view shows the state sentence.
    Vue attendreEtat(pid_t pid, const std::string& phrase);

    Bac bac;
    Ecran ecran;
    std::unique_ptr<Session> session;
    std::unique_ptr<Accessibilite> a11y;

private:
    std::string langue_ = "en";
};

// Stands where the relay's socket is and answers every PING the same way:
// with reponse, then closing, or keeping the connection open without a word.
class ServiceFactice {
public:
    ServiceFactice(const Bac& bac, std::string reponse, bool fermer);
    ~ServiceFactice();
    ServiceFactice(const ServiceFactice&) = delete;
    ServiceFactice& operator=(const ServiceFactice&) = delete;
    // Connections served so far.
    int connexions() const { return connexions_; }

private:
    void servir();

    Fd ecoute_;
    std::string reponse_;
    bool fermer_;
    std::atomic<bool> fin_{false};
    std::atomic<int> connexions_{0};
    std::thread fil_;
};

}  // namespace essai
