#pragma once
// A serial queue: one thread runs its tasks one at a time, in the order they
// were queued. Delayed tasks wait on the monotonic clock, so a change of the
// wall clock never fires or holds them back. Descriptors can be attached as
// sources whose handler runs on the same thread whenever they are readable;
// everything a queue owns is therefore touched by its thread alone.

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"

class FileSerie {
public:
    using Tache = std::function<void()>;
    using Horloge = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
    using Source = std::uint64_t;

    // Starts the thread, named after the last dotted part of the label.
    explicit FileSerie(std::string etiquette);
    // Runs the tasks already queued, drops delayed tasks and sources (their
    // descriptors are closed), and joins the thread. Never call it from a task.
    ~FileSerie();
    FileSerie(const FileSerie&) = delete;
    FileSerie& operator=(const FileSerie&) = delete;

    const std::string& etiquette() const { return etiquette_; }

    // Queues the task and returns at once.
    void async(Tache tache);
    // Queues the task and waits until it has run; true once it has. From a
    // task of this same queue it runs at once instead: waiting for oneself
    // would never end. On a queue that is stopping or whose thread has ended
    // it returns false at once and the task never runs.
    bool sync(const Tache& tache);
    // Stops the queue for good without running what is still queued: the
    // running task finishes, delayed tasks and sources are dropped, the thread
    // is joined. Later tasks are refused. Never call it from a task.
    void arreter();
    // True once the queue has been told to stop (arreter, the destructor) or
    // its thread ended on an error of its wait.
    bool arretee() const;
    // Queues the task once the delay has passed on the monotonic clock.
    void apres(std::chrono::nanoseconds delai, Tache tache);

    // Attaches a descriptor: the handler runs on the queue each time it is
    // readable (or hung up, or in error) until the source is cancelled. The
    // queue owns the descriptor from here on; the handler must consume what
    // made it readable, or it is called again at once.
    Source surveiller(Fd fd, std::function<void(int)> lecture);
    // Detaches a source and closes its descriptor; its handler is not called
    // again. Unknown sources are ignored.
    void annuler(Source source);

    // True on the queue's own thread.
    bool surLaFile() const { return std::this_thread::get_id() == idFil_.load(); }
    // False when the thread could not be started: nothing queued ever runs,
    // except through sync(), which then runs its task in place.
    bool enMarche() const { return fil_.joinable(); }

private:
    struct Differee {
        Horloge::time_point echeance;
        std::uint64_t ordre;  // equal deadlines keep their queuing order
        bool operator<(const Differee& o) const {
            return echeance != o.echeance ? echeance < o.echeance : ordre < o.ordre;
        }
    };
    struct EntreeSource {
        Fd fd;
        std::shared_ptr<std::function<void(int)>> lecture;
    };

    void boucle();
    void reveiller();
    static void executer(const std::string& etiquette, const Tache& tache);

    const std::string etiquette_;
    Fd reveil_;  // eventfd: wakes the thread out of its wait

    mutable std::mutex verrou_;
    // Guarded by verrou_:
    bool arret_ = false;
    bool abandon_ = false;  // arreter(): what is queued is dropped, not run
    std::deque<Tache> pretes_;
    std::map<Differee, Tache> differees_;
    std::uint64_t ordreSuivant_ = 0;
    std::map<Source, EntreeSource> sources_;
    std::vector<Fd> aFermer_;  // closed by the thread itself, never under its poll
    Source sourceSuivante_ = 1;

    // Set by the thread itself before its first task, so no task can ask
    // surLaFile() before the answer is known.
    std::atomic<std::thread::id> idFil_{};
    std::thread fil_;  // last: starts once everything above exists
};
