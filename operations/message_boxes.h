#pragma once
// The boxes Split, Mix and undo report through; the window shows them, tests print them.

#include <string>

// The window's two modal boxes. Texts are UTF-8. Each call returns when the user has
// dismissed the box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void error_box(const std::string& title, const std::string& text) = 0;
    virtual void info_box(const std::string& title, const std::string& text) = 0;
    // The same boxes with a list under their details button, where the boxes have one; by
    // default the list is left out.
    virtual void error_box_with_details(const std::string& title, const std::string& text, const std::string&)
    {
        error_box(title, text);
    }
    virtual void info_box_with_details(const std::string& title, const std::string& text, const std::string&)
    {
        info_box(title, text);
    }
};
