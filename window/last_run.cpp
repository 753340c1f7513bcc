// Taking back the last run from the window: the button, Ctrl+Z, and the record kept meanwhile.
#include "last_run.h"

#include "page_grid.h"
#include "run_operation.h"
#include "undo.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <memory>

namespace {

// The window's one record, a child of the window, gone with it.
class LastRun : public QObject {
public:
    explicit LastRun(QWidget* window) : QObject(window)
    {
        setObjectName("last_run");
        // One shortcut for the window: it takes back the last run, whichever page ran it. A
        // field typed in since the run keeps Ctrl+Z for its own text.
        auto* shortcut = new QShortcut(QKeySequence::Undo, window);
        shortcut->setObjectName("undo_shortcut");
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (button_ && button_->isEnabled())
                button_->click();
        });
    }
    static LastRun& of(QWidget* window)
    {
        if (auto* found = window->findChild<QObject*>("last_run", Qt::FindDirectChildrenOnly))
            return *static_cast<LastRun*>(found);
        return *new LastRun(window);
    }

    void forget()
    {
        record_.reset();
        if (button_)
            button_->setEnabled(false);
        button_ = nullptr;
    }
    void keep(std::unique_ptr<UndoRecord> record, QPushButton* button, std::filesystem::path source)
    {
        forget();
        record_ = std::move(record);
        button_ = button;
        source_ = std::move(source);
        button->setEnabled(true);
        // The run started with Enter in a field leaves the keyboard there, and the field's own
        // undo would take Ctrl+Z back to a folder the run never used: until the field is typed
        // in again, Ctrl+Z is the run's.
        for (QLineEdit* field : button->window()->findChildren<QLineEdit*>()) {
            field->setModified(false);
            field->installEventFilter(this);
        }
    }
    // The record, once: an undo is not taken back in turn.
    std::unique_ptr<UndoRecord> take(QPushButton* button)
    {
        if (button != button_)
            return nullptr;
        std::unique_ptr<UndoRecord> record = std::move(record_);
        forget();
        return record;
    }
    const std::filesystem::path& source() const { return source_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* field = qobject_cast<QLineEdit*>(watched);
        // Left unaccepted, the key goes to the window's shortcut instead of the field.
        return event->type() == QEvent::ShortcutOverride && field && record_ && !field->isModified() &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo);
    }

private:
    std::unique_ptr<UndoRecord> record_;
    QPointer<QPushButton> button_;
    std::filesystem::path source_;
};

// After a run or an undo the keyboard is not left on "Start Process" (or the greyed
// "ย้อนกลับ", which hands it on to the next button), where one Enter too many would run again:
// it rests on the page's tab, where Enter does nothing and Tab leads to the source field.
void rest_keyboard(QWidget* window)
{
    if (auto* tabs = window->findChild<QTabWidget*>("tab_control"))
        tabs->tabBar()->setFocus();
}

} // namespace

QPushButton* add_undo_button(QWidget* page, int page_number, const QString& caption, MessageBoxes& boxes)
{
    QPushButton* undo = make_button(page, "undo" + QString::number(page_number), undo_text, undo_text);
    undo->setEnabled(false);
    // In the start button's cell, at its right end: the grid keeps its shape.
    place(page, undo, grid_row::start, grid_column::field, 0, 10, Qt::AlignRight | Qt::AlignVCenter);
    QObject::connect(undo, &QPushButton::clicked, page, [page, undo, caption, &boxes] {
        LastRun& last = LastRun::of(page->window());
        const std::filesystem::path source = last.source();
        std::unique_ptr<UndoRecord> record = last.take(undo);
        if (!record)
            return;
        bool drive_out = false;
        run_operation(
            page->window(), caption, source, boxes,
            [&record, &drive_out](MessageBoxes& run_boxes, Progress& progress) {
                try {
                    undo_run(*record, run_boxes, progress);
                } catch (const FolderOperationError& error) {
                    drive_out = error.reason() == drive_gone();
                    throw;
                }
            },
            RunKind::undo);
        // A drive that was out kept the undo from starting: it stays offered for when the drive is back.
        if (drive_out)
            LastRun::of(page->window()).keep(std::move(record), undo, source);
        rest_keyboard(page->window());
    });
    return undo;
}

bool run_recorded(QPushButton* undo_button, const QString& caption, const std::filesystem::path& destination,
                  const std::filesystem::path& source, MessageBoxes& boxes, const RecordedOperation& operation)
{
    QWidget* window = undo_button->window();
    auto record = std::make_unique<UndoRecord>();
    run_operation(window, caption, destination, boxes,
                  [&](MessageBoxes& run_boxes, Progress& progress) { operation(run_boxes, progress, record.get()); });
    // A run that changed nothing (a second Enter, a folder already split) leaves the last
    // undo as it was. The window may be closing: the record goes with it.
    const bool changed = record->changed();
    if (changed)
        LastRun::of(window).keep(std::move(record), undo_button, source);
    rest_keyboard(window);
    return changed;
}
