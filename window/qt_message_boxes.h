#pragma once
// The boxes as Qt's modal message boxes, with room for Thai marks.

#include "message_boxes.h"

#include <QString>

class QWidget;

// The boxes as Qt's modal message boxes, owned by `owner`.
class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* owner) : owner_(owner) { }
    void error_box(const std::string& title, const std::string& text, const std::string& details = {}) override;
    void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override;

private:
    QWidget* owner_;
};
