// qp::LruCache: values by key, bounded by a byte budget: adding past the
// budget drops the least recently used entries. The drawing layer keeps
// rendered masks in it, so that what a view draws on every redraw is
// rasterised once.
//
// Life cycle: a process-wide object per kind of value; used on the main
// thread only (no locking). Values are shared: one dropped from the cache
// stays alive while someone still holds it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace qp {

template <class Value>
class LruCache {
public:
    explicit LruCache(size_t budgetBytes) : budget_(budgetBytes) {}

    // The value stored under `key`, now the most recently used, or null.
    std::shared_ptr<const Value> find(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->value;
    }

    // Stores `value` (of `bytes` bytes) under `key`, replacing any value
    // there, then drops old entries until the cache fits its budget again.
    void add(const std::string& key, std::shared_ptr<const Value> value, size_t bytes) {
        const auto it = index_.find(key);
        if (it != index_.end()) {
            used_ -= it->second->bytes;
            entries_.erase(it->second);
            index_.erase(it);
        }
        entries_.push_front({key, std::move(value), bytes});
        index_.emplace(key, entries_.begin());
        used_ += bytes;
        while (used_ > budget_ && entries_.size() > 1) {
            used_ -= entries_.back().bytes;
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
    }

    size_t size() const { return entries_.size(); }
    size_t bytes() const { return used_; }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const Value> value;
        size_t bytes;
    };
    size_t budget_;
    size_t used_ = 0;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace qp
