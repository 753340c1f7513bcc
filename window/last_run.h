#pragma once
// Taking back the last run from the window: the "ย้อนกลับ" button beside "Start Process" on
// the page that ran, and Ctrl+Z. What the run changed is kept in memory only, from the end of
// a run that changed anything until a later run on either page changes anything, the undo
// starts (an undo that finds a drive of the run's out keeps it), or the window closes.

#include <QString>

#include <filesystem>
#include <functional>

class MessageBoxes;
class Progress;
class QPushButton;
class QWidget;
class RunRecord;

using RecordedOperation = std::function<void(MessageBoxes& boxes, Progress& progress, RunRecord* record)>;

// The page's "ย้อนกลับ" button, greyed until a run of this page has changed something.
// `caption` titles the undo's progress window.
QPushButton* add_undo_button(QWidget* page, int page_number, const QString& caption, MessageBoxes& boxes);

// Runs `operation` as run_operation does, keeping its record for `undo_button`; `source` is the
// run's source folder, to which the undo's list of renamed files is relative. Tells whether the
// run changed anything.
bool run_recorded(QPushButton* undo_button, const QString& caption, const std::filesystem::path& destination,
                  const std::filesystem::path& source, MessageBoxes& boxes, const RecordedOperation& operation);

inline const QString undo_text = QStringLiteral("ย้อนกลับ");
