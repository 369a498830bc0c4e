// qp::Menu and qp::MenuItem: a pop-up menu of titled items with tags and check
// marks. Popping it up blocks until the menu closes; choosing an item sends
// the item's action (with the item as sender) before the call returns.
//
// Life cycle: built and popped up on the main thread. In a window on a
// display the menu is shown and tracked by the window system; elsewhere
// (headless: a view outside any window, an offscreen window) the headless
// responder picks the item, so tests can script the user's choice.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace qp {

class View;

enum class ControlStateValue { Off, On, Mixed };

class MenuItem {
public:
    using Action = std::function<void(MenuItem& sender)>;

    MenuItem(std::string title, Action action, std::string keyEquivalent);

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // On shows a check mark beside the title.
    ControlStateValue state() const { return state_; }
    void setState(ControlStateValue s) { state_ = s; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    const Action& action() const { return action_; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }

private:
    std::string title_;
    Action action_;
    std::string keyEquivalent_;
    int tag_ = 0;
    ControlStateValue state_ = ControlStateValue::Off;
    bool enabled_ = true;
};

class Menu {
public:
    explicit Menu(std::string title);

    const std::string& title() const { return title_; }
    // With automatic enabling on (the default) an item without an action is
    // disabled; with it off each item's own enabled flag decides.
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    bool autoenablesItems() const { return autoenables_; }

    MenuItem& addItem(std::string title, MenuItem::Action action, std::string keyEquivalent);
    int numberOfItems() const { return int(items_.size()); }
    MenuItem& itemAtIndex(int i) { return *items_.at(size_t(i)); }
    const MenuItem& itemAtIndex(int i) const { return *items_.at(size_t(i)); }
    // -1 when the item is not in this menu.
    int indexOfItem(const MenuItem* item) const;
    MenuItem* itemWithTag(int tag);
    bool isItemEnabled(int index) const;

    // Shows the menu with `item` (the first item when null) at `location`, a
    // point in `view`'s coordinates where the item's top-left corner goes.
    // Returns when the menu closes: true when an item was chosen, whose action
    // has then been sent; false when the menu was dismissed.
    bool popUpMenuPositioningItem(MenuItem* item, Point location, View* view);

    // The headless choice: given the menu, the index of the positioned item
    // and the location in the view, returns the index of the chosen item or
    // -1 to dismiss. Without a responder a headless menu is dismissed.
    using HeadlessResponder = std::function<int(const Menu& menu, int positionedIndex, Point location)>;
    static void setHeadlessResponder(HeadlessResponder responder);
    static int headlessChoice(const Menu& menu, int positionedIndex, Point location);

private:
    std::string title_;
    bool autoenables_ = true;
    // Items by pointer, so that references handed out stay valid.
    std::vector<std::unique_ptr<MenuItem>> items_;
};

}  // namespace qp
