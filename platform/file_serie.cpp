#include "platform/file_serie.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

namespace {

// Linux caps thread names at 15 bytes.
constexpr size_t nomFilMax = 15;
// Without an eventfd nothing can interrupt the wait, so it is kept short.
constexpr auto attenteSansReveil = std::chrono::milliseconds(10);

std::string nomFil(const std::string& etiquette) {
    auto point = etiquette.rfind('.');
    std::string nom = point == std::string::npos ? etiquette : etiquette.substr(point + 1);
    return nom.substr(0, nomFilMax);
}

timespec versTimespec(std::chrono::nanoseconds d) {
    if (d.count() < 0) d = std::chrono::nanoseconds(0);
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{time_t(s.count()), long((d - s).count())};
}

}  // namespace

FileSerie::FileSerie(std::string etiquette)
    : etiquette_(std::move(etiquette)), reveil_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    try {
        fil_ = std::thread([this] { boucle(); });
    } catch (const std::system_error&) {
        // No thread: enMarche() says so, and sync() runs tasks in place.
    }
}

FileSerie::~FileSerie() {
    {
        std::lock_guard<std::mutex> l(verrou_);
        arret_ = true;
    }
    reveiller();
    if (fil_.joinable()) fil_.join();
}

void FileSerie::reveiller() {
    if (!reveil_) return;
    std::uint64_t un = 1;
    // EAGAIN means the counter is already non-zero: the thread wakes anyway.
    [[maybe_unused]] ssize_t n = ::write(reveil_.get(), &un, sizeof un);
}

void FileSerie::executer(const std::string& etiquette, const Tache& tache) {
    // A task that throws must not take the queue's thread down with it.
    try {
        tache();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: a task failed: %s\n", etiquette.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: a task failed\n", etiquette.c_str());
    }
}

void FileSerie::async(Tache tache) {
    {
        std::lock_guard<std::mutex> l(verrou_);
        if (arret_) return;
        pretes_.push_back(std::move(tache));
    }
    reveiller();
}

namespace {

// What a sync() waits for. The task carries the one Avis: whether it runs or
// is dropped by a stopping queue, the waiter hears of it when the task is
// destroyed, so no path leaves it waiting.
struct AttenteSync {
    std::mutex m;
    std::condition_variable cv;
    bool finie = false;    // guarded by m
    bool executee = false;  // guarded by m
};

struct Avis {
    std::shared_ptr<AttenteSync> attente;
    ~Avis() {
        std::lock_guard<std::mutex> l(attente->m);
        attente->finie = true;
        // Under the lock: the waiter may return as soon as it sees finie.
        attente->cv.notify_one();
    }
};

}  // namespace

bool FileSerie::sync(const Tache& tache) {
    if (surLaFile() || (!enMarche() && !arretee())) {
        executer(etiquette_, tache);
        return true;
    }
    auto attente = std::make_shared<AttenteSync>();
    {
        std::lock_guard<std::mutex> l(verrou_);
        // A stopping queue drops what it is given: waiting would never end.
        if (arret_) return false;
        auto avis = std::make_shared<Avis>();
        avis->attente = attente;
        pretes_.push_back([this, &tache, avis] {
            executer(etiquette_, tache);
            std::lock_guard<std::mutex> garde(avis->attente->m);
            avis->attente->executee = true;
        });
    }
    reveiller();
    std::unique_lock<std::mutex> l(attente->m);
    attente->cv.wait(l, [&] { return attente->finie; });
    return attente->executee;
}

void FileSerie::arreter() {
    std::deque<Tache> abandonnees;
    std::map<Differee, Tache> differees;
    {
        std::lock_guard<std::mutex> l(verrou_);
        arret_ = true;
        abandon_ = true;
        abandonnees.swap(pretes_);
        differees.swap(differees_);
    }
    // Destroyed outside the lock: a task's captures may queue or wake others.
    abandonnees.clear();
    differees.clear();
    reveiller();
    if (fil_.joinable() && !surLaFile()) fil_.join();
}

bool FileSerie::arretee() const {
    std::lock_guard<std::mutex> l(verrou_);
    return arret_;
}

void FileSerie::apres(std::chrono::nanoseconds delai, Tache tache) {
    {
        std::lock_guard<std::mutex> l(verrou_);
        if (arret_) return;
        differees_.emplace(Differee{Horloge::now() + delai, ordreSuivant_++}, std::move(tache));
    }
    reveiller();
}

FileSerie::Source FileSerie::surveiller(Fd fd, std::function<void(int)> lecture) {
    Source id;
    {
        std::lock_guard<std::mutex> l(verrou_);
        id = sourceSuivante_++;
        sources_.emplace(id, EntreeSource{std::move(fd),
                                          std::make_shared<std::function<void(int)>>(std::move(lecture))});
    }
    reveiller();
    return id;
}

void FileSerie::annuler(Source source) {
    Fd fd;
    {
        std::lock_guard<std::mutex> l(verrou_);
        auto it = sources_.find(source);
        if (it == sources_.end()) return;
        fd = std::move(it->second.fd);
        sources_.erase(it);
        if (!surLaFile()) {
            // The thread may be waiting on this very descriptor: closing it
            // here could let a new descriptor take its number under the wait.
            aFermer_.push_back(std::move(fd));
        }
    }
    reveiller();
    // On the queue's thread no wait is in progress: fd closes here.
}

void FileSerie::boucle() {
    idFil_.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), nomFil(etiquette_).c_str());
    std::vector<pollfd> attente;
    std::vector<Source> ids;
    for (;;) {
        std::deque<Tache> lot;
        std::vector<Fd> fermer;
        bool arret;
        {
            std::lock_guard<std::mutex> l(verrou_);
            fermer.swap(aFermer_);
            const auto maintenant = Horloge::now();
            while (!differees_.empty() && differees_.begin()->first.echeance <= maintenant) {
                pretes_.push_back(std::move(differees_.begin()->second));
                differees_.erase(differees_.begin());
            }
            lot.swap(pretes_);
            arret = arret_;
        }
        fermer.clear();
        for (const Tache& t : lot) {
            // arreter() drops even what this round has already taken.
            {
                std::lock_guard<std::mutex> l(verrou_);
                if (abandon_) break;
            }
            executer(etiquette_, t);
        }
        lot.clear();
        if (arret) return;

        timespec delai{};
        const timespec* pDelai = nullptr;
        attente.clear();
        ids.clear();
        {
            std::lock_guard<std::mutex> l(verrou_);
            if (arret_) continue;  // one more round runs what is queued, then ends
            if (reveil_) attente.push_back(pollfd{reveil_.get(), POLLIN, 0});
            for (const auto& [id, s] : sources_) {
                attente.push_back(pollfd{s.fd.get(), POLLIN, 0});
                ids.push_back(id);
            }
            std::chrono::nanoseconds reste = std::chrono::nanoseconds::max();
            if (!pretes_.empty() || !aFermer_.empty())
                reste = std::chrono::nanoseconds(0);
            else if (!differees_.empty())
                reste = differees_.begin()->first.echeance - Horloge::now();
            if (!reveil_ && reste > attenteSansReveil) reste = attenteSansReveil;
            if (reste != std::chrono::nanoseconds::max()) {
                delai = versTimespec(reste);
                pDelai = &delai;
            }
        }
        int r = ::ppoll(attente.data(), attente.size(), pDelai, nullptr);
        if (r < 0 && errno != EINTR) {
            // Any other failure (EINVAL beyond the descriptor limit, ENOMEM)
            // would come back at once for ever: the queue stops instead of
            // spinning, after a last round that runs what is queued, so no
            // sync() waits on it.
            std::fprintf(stderr, "%s: the queue stops: ppoll: %s\n", etiquette_.c_str(), std::strerror(errno));
            std::lock_guard<std::mutex> l(verrou_);
            arret_ = true;
            continue;
        }
        if (r <= 0) continue;  // time-out or EINTR: look again
        size_t premier = 0;
        if (reveil_) {
            premier = 1;
            if (attente[0].revents) {
                std::uint64_t valeur;
                [[maybe_unused]] ssize_t n = ::read(reveil_.get(), &valeur, sizeof valeur);
            }
        }
        for (size_t i = premier; i < attente.size(); ++i) {
            if (!attente[i].revents) continue;
            std::shared_ptr<std::function<void(int)>> lecture;
            int fd = -1;
            {
                std::lock_guard<std::mutex> l(verrou_);
                auto it = sources_.find(ids[i - premier]);
                if (it == sources_.end()) continue;  // cancelled by an earlier handler
                lecture = it->second.lecture;
                fd = it->second.fd.get();
            }
            executer(etiquette_, [&] { (*lecture)(fd); });
        }
    }
}
