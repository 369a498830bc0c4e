// CallbackList: a walk sees the one version of the list current when it
// began, whatever writers do meanwhile, and a version is freed only once no
// walk holds it.
#include "shell/callback_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// An entry that owns a token: the token expires when the last version
// holding the entry is freed.
struct Entry {
    int id;
    std::shared_ptr<int> token;
};

std::vector<int> walked(const CallbackList<Entry>::Walk& walk) {
    std::vector<int> ids;
    for (const Entry& e : walk) ids.push_back(e.id);
    return ids;
}

// Writers change the list while a walk is in progress; the walk keeps the
// version it began with, the next walk sees the change. Both the empty list
// (no version at all) and a list with entries are the starting points.
TEST(CallbackList, AWalkKeepsTheVersionItBeganWith) {
    struct Case {
        const char* what;
        std::vector<int> before;  // entries when the walk begins
        bool addDuringWalk;       // else: every entry removed during the walk
        std::vector<int> after;   // what the next walk sees
    };
    const Case cases[] = {
        {"add to an empty list", {}, true, {7}},
        {"add to a list of two", {1, 2}, true, {1, 2, 7}},
        {"remove everything", {1, 2}, false, {}},
    };
    for (const Case& c : cases) {
        CallbackList<Entry> list;
        for (int id : c.before) list.add({id, nullptr});
        {
            const CallbackList<Entry>::Walk walk(list);
            if (c.addDuringWalk)
                list.add({7, nullptr});
            else
                list.removeIf([](const Entry&) { return true; });
            EXPECT_EQ(walked(walk), c.before) << c.what;
            EXPECT_EQ(walk.empty(), c.before.empty()) << c.what;
        }
        const CallbackList<Entry>::Walk next(list);
        EXPECT_EQ(walked(next), c.after) << c.what;
    }
}

// A version removed while walked survives every later change and collection
// until the walk ends; a walk begun on the empty list stays empty while
// versions come and go.
TEST(CallbackList, ARetiredVersionIsFreedOnlyOnceNoWalkHoldsIt) {
    CallbackList<Entry> list;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    list.add({1, token});
    token.reset();
    {
        const CallbackList<Entry>::Walk walk(list);
        list.removeIf([](const Entry& e) { return e.id == 1; });
        list.add({2, nullptr});
        list.collect();
        EXPECT_FALSE(watch.expired()) << "freed under a walk";
        EXPECT_EQ(walked(walk), std::vector<int>{1});
    }
    list.collect();
    EXPECT_TRUE(watch.expired()) << "kept after the walk ended";

    list.removeIf([](const Entry&) { return true; });  // empty again
    {
        const CallbackList<Entry>::Walk walk(list);
        list.add({3, nullptr});
        list.removeIf([](const Entry&) { return true; });
        list.add({4, nullptr});
        list.collect();
        EXPECT_TRUE(walk.empty());
        EXPECT_EQ(walked(walk), std::vector<int>{});
    }
    const CallbackList<Entry>::Walk next(list);
    EXPECT_EQ(walked(next), std::vector<int>{4});
}

}  // namespace
