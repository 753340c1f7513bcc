#pragma once
// The boxes as the headless driver prints them, for scripts and tests that read it: "Title:
// text", then whatever lies under the box's details button, one line each, as the window
// shows it there.
#include "message_boxes.h"
#include "operation_error.h"

#include <ostream>

class PrintedBoxes : public MessageBoxes {
public:
    explicit PrintedBoxes(std::ostream& out) : out_(out) { }
    void error_box(const std::string& title, const std::string& text, const std::string& details = {}) override
    {
        print(title, text, details);
    }
    void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
    {
        print(title, text, details);
    }

private:
    void print(const std::string& title, const std::string& text, const std::string& details)
    {
        out_ << title << ": " << text << '\n';
        if (!details.empty())
            out_ << details << (details.ends_with('\n') ? "" : "\n");
    }
    std::ostream& out_;
};
