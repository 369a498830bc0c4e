/*
 * Holds menu items and runs the pop-up sequence. A view inside a window hands the menu to that
 * window; otherwise one process-wide responder picks the item. Either way the result is an index,
 * which popUpMenuPositioningItem checks with isItemEnabled before it sends the action.
 */
#include "platform/ui/menu.h"

#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace qp {

namespace {

Menu::HeadlessResponder& headlessResponder() {
    static Menu::HeadlessResponder responder;
    return responder;
}

}  // namespace

MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

Menu::Menu(std::string title) : title_(std::move(title)) {}

MenuItem& Menu::addItem(std::string title, MenuItem::Action action, std::string keyEquivalent) {
    items_.push_back(std::make_unique<MenuItem>(std::move(title), std::move(action),
                                                std::move(keyEquivalent)));
    return *items_.back();
}

int Menu::indexOfItem(const MenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return int(i);
    return -1;
}

MenuItem* Menu::itemWithTag(int tag) {
    for (auto& item : items_)
        if (item->tag() == tag) return item.get();
    return nullptr;
}

bool Menu::isItemEnabled(int index) const {
    if (index < 0 || index >= numberOfItems()) return false;
    const MenuItem& item = *items_[size_t(index)];
    // Having an action is necessary here but not sufficient: the item's own flag must be on too.
    if (autoenables_ && !item.action()) return false;
    return item.isEnabled();
}

bool Menu::popUpMenuPositioningItem(MenuItem* item, Point location, View* view) {
    if (items_.empty()) return false;
    int positioned = item ? indexOfItem(item) : 0;
    // An item that belongs to another menu falls back to the first entry.
    if (positioned < 0) positioned = 0;
    Window* window = view ? view->window() : nullptr;
    const int chosen = window ? window->runPopUpMenu(*this, positioned, location, *view)
                              : headlessChoice(*this, positioned, location);
    // Comes before the check on chosen, so it also runs when the menu was dismissed.
    if (window) window->cancelPointerTracking();
    // A dismissal's -1 fails the range check in isItemEnabled, so it ends like a disabled item:
    // false, with no action sent.
    if (!isItemEnabled(chosen)) return false;
    MenuItem& picked = *items_[size_t(chosen)];
    // A copy: the action may rebuild or drop this menu.
    const MenuItem::Action action = picked.action();
    // Nothing may touch picked or this menu after the call, since the action can have destroyed
    // them.
    if (action) action(picked);
    return true;
}

void Menu::setHeadlessResponder(HeadlessResponder responder) {
    headlessResponder() = std::move(responder);
}

int Menu::headlessChoice(const Menu& menu, int positionedIndex, Point location) {
    const HeadlessResponder& r = headlessResponder();
    return r ? r(menu, positionedIndex, location) : -1;
}

}  // namespace qp
