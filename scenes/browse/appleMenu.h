// The centred choice popup of the application: a header with a title and an
// optional description over the list of choices, in a window dimmed around
// it. Callers set the texts, add items with addItem and call show. An item
// with a notification id posts it to its target and closes the popup; an
// item without one (a cancel choice) only closes it.
#pragma once

#include <string>

#include "nsui/widgets/NSMenu.h"

class appleMenu : public NSUI::NSMenu {
public:
    static appleMenu* create();
    bool init() override;

    void setTexts(const std::string& titleText, const std::string& descriptionText);
    // The same operation under the name other screens use.
    void setTitle(const std::string& titleText, const std::string& descriptionText)
    {
        setTexts(titleText, descriptionText);
    }
    // Lays the popup out and adds it to the running scene; nothing is shown
    // without items or when the header layout does not load.
    void show();
    void onItemSelected(std::string command) override;

    std::string title = "Select";
    std::string description;

protected:
    appleMenu() = default;
};
