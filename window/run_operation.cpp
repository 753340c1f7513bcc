// Running one click's operation on a worker thread, with the window live and the boxes at the end.
#include "run_operation.h"

#include "failure_text.h"
#include "line_breaks.h"
#include "long_list.h"
#include "message_boxes.h"
#include "progress_window.h"
#include "run_state.h"
#include "run_texts.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <exception>
#include <functional>
#include <iostream>
#include <thread>

namespace {

// Two lists for one details button, the second under its heading.
std::string joined(const std::string& first, const std::string& renamed)
{
    if (first.empty() || renamed.empty())
        return first + renamed;
    return first + "\n\nไฟล์ที่เปลี่ยนชื่อ:\n" + renamed;
}

// The operation's boxes, called on the worker and shown by the window's thread; the worker
// waits until the box is dismissed. The progress window goes first. When the program is about
// to end (its window closed), the text goes to the error output instead of a box.
class ForwardedBoxes : public MessageBoxes {
public:
    ForwardedBoxes(QObject* context, MessageBoxes& target, std::function<bool()> before_box,
                   std::function<std::string()> details)
        : context_(context), target_(target), before_box_(std::move(before_box)), details_(std::move(details))
    { }
    // The operation's own details (the files a check refused) come first, then the renamed files.
    void error_box(const std::string& title, const std::string& text, const std::string& details = {}) override
    {
        forward(text, [&] { target_.error_box(title, text, joined(details, details_())); });
    }
    void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
    {
        forward(text, [&] { target_.info_box(title, text, joined(details, details_())); });
    }

private:
    void forward(const std::string& text, const std::function<void()>& show)
    {
        QMetaObject::invokeMethod(
            context_,
            [&] {
                if (before_box_())
                    show();
                else
                    std::cerr << text << '\n';
            },
            Qt::BlockingQueuedConnection);
    }
    QObject* context_;
    MessageBoxes& target_;
    std::function<bool()> before_box_;
    std::function<std::string()> details_;
};

// How a run ends when the program is to end with it: closing the main window asks first and,
// on "หยุดและปิดโปรแกรม", shows the run's last box before the window closes; the desktop session
// ending cannot wait for a box, and says it on the error output.
enum class Ending : unsigned char { none, after_the_box, at_once };

// While a run is under way the main window repaints but takes no clicks, keys, wheel turns
// or drops; closing it asks whether to stop the run and close.
class InputGuard : public QObject {
public:
    InputGuard(QWidget* window, std::function<void()> stop) : window_(window), stop_(std::move(stop))
    {
        qApp->installEventFilter(this);
    }
    ~InputGuard() override
    {
        qApp->removeEventFilter(this);
        drop_question();
    }
    Ending ending() const { return ending_; }
    void stop_and_end(Ending ending)
    {
        drop_question();
        ending_ = ending;
        stop_();
    }
    // The run is over or its box is due: the question has no more to ask.
    void drop_question()
    {
        if (question_) {
            question_->disconnect(this);
            delete question_.data();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Close) {
            ask_to_close();
            event->ignore();
            return true;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != window_)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    // Asked without waiting: the run goes on meanwhile, and "ทำงานต่อ" (or Esc) leaves it so.
    void ask_to_close()
    {
        if (ending_ != Ending::none)
            return;
        if (question_) {
            question_->activateWindow();
            return;
        }
        question_ =
            new QMessageBox(QMessageBox::Question, close_question_title(), QString(), QMessageBox::NoButton, window_);
        question_->setObjectName("close_question");
        question_->setAttribute(Qt::WA_DeleteOnClose);
        question_->setTextFormat(Qt::PlainText);
        QPushButton* stop = question_->addButton(stop_and_close_text(), QMessageBox::AcceptRole);
        stop->setObjectName("stop_and_close");
        QPushButton* go_on = question_->addButton(go_on_text(), QMessageBox::RejectRole);
        go_on->setObjectName("go_on");
        show_in_lines(question_, close_question_text());
        question_->setDefaultButton(go_on);
        question_->setEscapeButton(go_on);
        // The box closes itself, whichever the answer.
        connect(question_, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
            if (clicked != stop)
                return;
            ending_ = Ending::after_the_box;
            stop_();
        });
        question_->open();
    }

    QWidget* window_;
    std::function<void()> stop_;
    Ending ending_ = Ending::none;
    QPointer<QMessageBox> question_;
};

} // namespace

void run_operation(QWidget* window, const QString& caption, const std::filesystem::path& destination,
                   MessageBoxes& boxes, const Operation& operation, RunKind kind)
{
    RunState state;
    ProgressWindow progress_window(window, caption, state);
    // Closing the main window, once the user says so, stops the run as "ยกเลิก" does, then
    // closes the window after the run's box.
    InputGuard guard(window, [&progress_window] { progress_window.stop(); });
    // The session ending stops the run at once, without a box.
    const QMetaObject::Connection session_end =
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, [&guard] { guard.stop_and_end(Ending::at_once); });
    const auto details = [&] {
        return renamed_list(state.renamed_entries(), destination, LongList::at_most, state.renamed_count());
    };
    ForwardedBoxes forwarded(
        window, boxes,
        [&] {
            guard.drop_question();
            progress_window.close();
            return guard.ending() != Ending::at_once;
        },
        details);

    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            operation(forwarded, state);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    guard.drop_question();
    progress_window.close();
    QObject::disconnect(session_end);

    const std::uint64_t left = state.copies_left().size();
    // Copies their drive would not let go come last in the details, under their heading.
    const auto with_left = [&](std::string text) {
        if (left == 0)
            return text;
        return text + (text.empty() ? "" : "\n\n") + "สำเนาที่ลบออกไม่ได้ (ต้นฉบับยังอยู่ที่เดิม):\n" +
            copies_left_list(state.copies_left());
    };
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const RunStopped&) {
        // Only a run's: an undo stopped part way shows its own box, listing what it left.
        const std::string text =
            (stopped_text(state.done(), state.total(), destination) + copies_left_line(state.copies_left().size()))
                .toStdString();
        if (guard.ending() != Ending::none)
            std::cerr << text << '\n';
        if (guard.ending() != Ending::at_once)
            boxes.info_box("Stopped", text, with_left(details()));
    } catch (const FolderOperationError& error) {
        // The box says it in Thai; the system's own words go under its details button.
        std::cerr << error.what() << '\n';
        if (guard.ending() != Ending::at_once)
            boxes.error_box(
                "Error",
                (kind == RunKind::undo ? undo_failure_text(error, state.done(), state.total()) + copies_left_line(left)
                                       : failure_text(error, state.done(), state.total(), destination, left))
                    .toStdString(),
                with_left(joined(error.details().empty() ? std::string(error.what())
                                                         : error.what() + std::string("\n\n") + error.details(),
                                 details())));
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        const QString text = QStringLiteral("เกิดข้อผิดพลาดที่ไม่คาดคิด (ดูรายละเอียด)\n") +
            (kind == RunKind::undo ? undo_where_things_are(state.done(), state.total()) + copies_left_line(left)
                                   : where_things_are(state.done(), state.total(), destination, left));
        if (guard.ending() != Ending::at_once)
            boxes.error_box("Error", text.toStdString(), with_left(joined(error.what(), details())));
    }
    // Once this run's guard is gone, so that the window's close is its own again.
    if (guard.ending() == Ending::after_the_box)
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    else if (guard.ending() == Ending::at_once)
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
