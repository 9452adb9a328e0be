/*
 * Drives the signed load generator, always run as the bac's user. relais binds a fresh Unix
 * listening socket, starts the generator in "remettre" mode pointed at it, accepts its one
 * connection and collects passed descriptors batch by batch. tourner runs "tourner" mode and waits
 * up to five minutes. Problems become gtest failures, and the caller gets fewer descriptors or
 * false.
 */
#include "tests/charge/generateur.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/socket.h"

#ifndef ORVANE_BANC_ESSAI
#error "ORVANE_BANC_ESSAI must name the signed load generator's bundle"
#endif

namespace fs = std::filesystem;

namespace essai {

namespace {

// 60 seconds, bounding both the wait for the generator's connection and each descriptor batch.
constexpr int delaiRemiseMs = 60000;

}  // namespace

Generateur::Generateur(const Bac& bac) : bac_(bac), installation_(ORVANE_BANC_ESSAI, "OrvaneBanc.app") {}

std::string Generateur::executable() const { return installation_.paquet() + "/Contents/MacOS/OrvaneBanc"; }

std::vector<Fd> Generateur::relais(const std::string& agent, int n) {
    std::vector<Fd> recus;
    // Numbering each handover keeps every call on its own path, so bind never meets an earlier
    // call's socket file.
    const std::string chemin = bac_.racine() + "/remise-" + std::to_string(++remises_) + ".sock";
    Fd ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto adresse = adresseUnix(chemin);
    if (!ecoute || !adresse || ::bind(ecoute.get(), reinterpret_cast<const sockaddr*>(&*adresse), sizeof *adresse) != 0 ||
        ::listen(ecoute.get(), 1) != 0) {
        ADD_FAILURE() << "handover socket: " << std::strerror(errno);
        return recus;
    }
    // The generator runs as the bac's user.
    ::chmod(chemin.c_str(), 0666);
    Processus p = lancerComme(bac_, {executable(), "remettre", chemin, agent, std::to_string(n)});
    pollfd attente{ecoute.get(), POLLIN, 0};
    if (::poll(&attente, 1, delaiRemiseMs) != 1) {
        ADD_FAILURE() << "the generator never reached the handover socket: " << p.journal();
        return recus;
    }
    Fd canal(::accept4(ecoute.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Stops once n descriptors have arrived, on a failed accept, or on an empty batch.
    while (canal && int(recus.size()) < n) {
        auto lot = recevoirDescripteurs(canal.get(), delaiRemiseMs);
        if (lot.empty()) break;
        for (Fd& fd : lot) recus.push_back(std::move(fd));
    }
    // Waiting after the handover checks the generator's exit status even when fewer than n
    // descriptors came.
    EXPECT_EQ(p.attendre(std::chrono::seconds(60)), 0) << p.journal();
    EXPECT_EQ(int(recus.size()), n) << p.journal();
    ::unlink(chemin.c_str());
    return recus;
}

bool Generateur::tourner(const std::string& agent, long n, std::string& sortie) {
    Processus p = lancerComme(bac_, {executable(), "tourner", agent, std::to_string(n)});
    int statut = p.attendre(std::chrono::minutes(5));
    sortie = p.sortie() + p.journal();
    return statut == 0;
}

}  // namespace essai
