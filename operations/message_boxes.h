#pragma once
// The boxes Split, Mix and undo report through; the window shows them, tests print them.

#include <string>

// The window's two modal boxes. Texts are UTF-8. Each call returns when the user has
// dismissed the box. `details`, when there are any, is the list under the box's details
// button (the files a check refused, the files that took a new name), where the boxes have
// one; a box with no details shows no button.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void error_box(const std::string& title, const std::string& text, const std::string& details = {}) = 0;
    virtual void info_box(const std::string& title, const std::string& text, const std::string& details = {}) = 0;
};
