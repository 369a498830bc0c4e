// CallbackList<Entry>: a list of host callbacks (property listeners, render
// notifications) that one thread may walk while another changes it.
//
// Life cycle: `add` and `removeIf` run on control threads; they copy the list,
// publish the copy atomically and retire the old one (they allocate and take
// the writers' mutex). A walk (`Walk`) takes no lock and never allocates, so
// the render may walk; it sees one complete version of the list for its whole
// duration. Retired versions are freed by a later change, `collect` or the
// destructor, only once no walk is in progress, never on the walking thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

template <class Entry>
class CallbackList {
public:
    using Entries = std::vector<Entry>;

    CallbackList() = default;
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;
    ~CallbackList() {
        delete current_.load();
        for (const Entries* old : retired_) delete old;
    }

    // A walk over the version of the list current when it began. Entering
    // raises the walker count before the list is read, so a writer that
    // still sees a zero count after publishing knows nobody holds the old one.
    // An empty list (null, as most hosts leave the render notifications) is
    // walked without the count's two locked instructions: a walk that reads
    // null holds no version a writer could free, and a version published
    // after that read is one the walk would not have seen either.
    class Walk {
    public:
        explicit Walk(CallbackList& list) : list_(list) {
            if (!list_.current_.load()) return;
            counted_ = true;
            list_.walkers_.fetch_add(1);
            entries_ = list_.current_.load();
        }
        ~Walk() {
            if (counted_) list_.walkers_.fetch_sub(1);
        }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        const Entry* begin() const { return entries_ ? entries_->data() : nullptr; }
        const Entry* end() const { return entries_ ? entries_->data() + entries_->size() : nullptr; }
        bool empty() const { return !entries_ || entries_->empty(); }

    private:
        CallbackList& list_;
        const Entries* entries_ = nullptr;
        bool counted_ = false;  // the walker count was raised
    };

    // Appends one entry (duplicates allowed). May throw std::bad_alloc, in
    // which case the list is unchanged.
    void add(const Entry& entry) {
        std::lock_guard<std::mutex> lock(writeMu_);
        const Entries* old = current_.load();
        auto* next = old ? new Entries(*old) : new Entries;
        try {
            next->push_back(entry);
            retired_.reserve(retired_.size() + 1);
        } catch (...) {
            delete next;
            throw;
        }
        publish(next);
    }

    // Removes every entry for which match(entry) is true. May throw
    // std::bad_alloc, in which case the list is unchanged.
    template <class Match>
    void removeIf(Match match) {
        std::lock_guard<std::mutex> lock(writeMu_);
        const Entries* old = current_.load();
        if (!old) return;
        std::size_t kept = 0;
        for (const Entry& e : *old)
            if (!match(e)) ++kept;
        if (kept == old->size()) return;
        Entries* next = nullptr;
        if (kept) {
            next = new Entries;
            try {
                next->reserve(kept);
                for (const Entry& e : *old)
                    if (!match(e)) next->push_back(e);
                retired_.reserve(retired_.size() + 1);
            } catch (...) {
                delete next;
                throw;
            }
        } else {
            retired_.reserve(retired_.size() + 1);  // may throw: nothing changed yet
        }
        publish(next);
    }

    // Frees retired versions if no walk is in progress. Skips the work when a
    // writer holds the list, so it may be called after any walk.
    void collect() {
        std::unique_lock<std::mutex> lock(writeMu_, std::try_to_lock);
        if (lock.owns_lock()) freeRetiredIfQuiet();
    }

private:
    // With writeMu_ held, and room for one more retired entry reserved.
    void publish(Entries* next) {
        const Entries* old = current_.exchange(next);
        if (old) retired_.push_back(old);
        freeRetiredIfQuiet();
    }

    // With writeMu_ held. Every retired version was unpublished before this
    // load; a walk that could hold one of them still counts as a walker.
    void freeRetiredIfQuiet() {
        if (retired_.empty() || walkers_.load() != 0) return;
        for (const Entries* old : retired_) delete old;
        retired_.clear();
    }

    std::atomic<const Entries*> current_{nullptr};  // null: no entries
    std::atomic<int> walkers_{0};                    // walks in progress
    std::mutex writeMu_;                             // serialises writers; never taken by a walk
    std::vector<const Entries*> retired_;            // unpublished versions awaiting a quiet moment
};
