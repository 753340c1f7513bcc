#include "run_operation.h"

#include "operation_support.h"
#include "progress.h"
#include "thai_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

constexpr int show_after_ms = 500;
constexpr int refresh_ms = 100;
constexpr int bar_steps = 1000;
constexpr int progress_width = 640;
constexpr int text_lines = 4;

// What the worker reports, read by the window's thread on its timer.
class RunState : public Progress {
public:
    RunState() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    void found(std::uint64_t count) override { found_ = count; }
    void begin(std::uint64_t entries, std::uint64_t bytes) override
    {
        total_ = entries;
        total_bytes_ = bytes;
        begun_at_ = seconds();
        begun_ = true;
    }
    void entry(const std::filesystem::path::string_type& name) override
    {
        ++started_;
        const std::lock_guard lock(mutex_);
        current_ = name;
    }
    void moved(std::uint64_t count) override { done_ += count; }
    void copied(std::uint64_t count) override { bytes_ += count; }
    void checking(bool under_way) override
    {
        const double now = seconds();
        const std::lock_guard lock(mutex_);
        if (under_way && !checking_) {
            check_began_ = now;
        } else if (!under_way && checking_) {
            pace_.check_seconds += now - check_began_;
            pace_.checked = checked_;
            pace_.at = now;
        }
        checking_ = under_way;
    }
    void flushing(bool under_way) override
    {
        if (!under_way && flushing_) {
            // Every copy made so far is on the drive now.
            const double now = seconds();
            const std::lock_guard lock(mutex_);
            pace_.flushed = bytes_;
            pace_.write_seconds = now - begun_at_ - pace_.check_seconds;
            pace_.at = now;
        }
        flushing_ = under_way;
    }
    DrivePace pace() const
    {
        const std::lock_guard lock(mutex_);
        DrivePace now = pace_;
        now.begun = begun_at_;
        now.copied = bytes_;
        now.flushing = flushing_;
        return now;
    }
    void checked(std::uint64_t count) override { checked_ += count; }
    bool stop_asked() override { return stop_; }
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        const std::lock_guard lock(mutex_);
        renamed_.emplace_back(from, to);
    }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed_entries() const
    {
        const std::lock_guard lock(mutex_);
        return renamed_;
    }

    void ask_stop() { stop_ = true; }
    bool stopping() const { return stop_; }
    bool flushing() const { return flushing_; }
    bool by_bytes() const { return total_bytes_ != 0; }
    // The work done and the whole, as the bar counts them: each byte copied, then read back,
    // when the run copies; entries when it renames.
    std::uint64_t work_done() const
    {
        return total_bytes_ ? std::min(bytes_.load() + checked_.load(), work_total()) : done_.load();
    }
    std::uint64_t work_total() const { return total_bytes_ ? 2 * total_bytes_.load() : total_.load(); }
    std::uint64_t total_bytes() const { return total_bytes_; }
    double begun_seconds() const { return begun_at_; }
    bool begun() const { return begun_; }
    std::uint64_t found_count() const { return found_; }
    std::uint64_t done() const { return done_; }
    // For the progress window: entries placed at their new place, whose originals may still
    // wait for the flush of their batch.
    std::uint64_t placed() const { return std::max(done_.load(), started_ ? started_ - 1 : 0); }
    std::uint64_t total() const { return begun_ ? total_.load() : found_.load(); }
    bool checking() const { return checking_; }
    // Of bar_steps: by bytes when the run copies (each byte copied, then read back), by
    // entries when it renames.
    int fraction() const
    {
        const std::uint64_t whole = work_total();
        return whole ? static_cast<int>(work_done() * bar_steps / whole) : 0;
    }
    QString current() const
    {
        const std::lock_guard lock(mutex_);
        return QString::fromStdString(text_of(std::filesystem::path(current_)));
    }

private:
    std::atomic<std::uint64_t> found_{0}, total_{0}, total_bytes_{0}, done_{0}, bytes_{0}, checked_{0}, started_{0};
    const std::chrono::steady_clock::time_point start_;
    std::atomic<double> begun_at_{0};
    double check_began_ = 0;
    DrivePace pace_;
    std::atomic<bool> begun_{false}, stop_{false}, checking_{false}, flushing_{false};
    mutable std::mutex mutex_;
    std::filesystem::path::string_type current_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed_;
};

// The operation's boxes, called on the worker and shown by the window's thread; the worker
// waits until the box is dismissed. The progress window goes first.
// A box, with the list of renamed entries under its details button when there is one.
void show(MessageBoxes& boxes, bool info, const std::string& title, const std::string& text, const std::string& details)
{
    if (details.empty())
        info ? boxes.info_box(title, text) : boxes.error_box(title, text);
    else
        info ? boxes.info_box_with_details(title, text, details) : boxes.error_box_with_details(title, text, details);
}

// Two lists for one details button, the second under its heading.
std::string joined(const std::string& first, const std::string& renamed)
{
    if (first.empty() || renamed.empty())
        return first + renamed;
    return first + "\n\nไฟล์ที่เปลี่ยนชื่อ:\n" + renamed;
}

// When the program is about to end (its window closed), the text goes to the error output
// instead of a box.
class ForwardedBoxes : public MessageBoxes {
public:
    ForwardedBoxes(QObject* context, MessageBoxes& target, std::function<bool()> before_box,
                   std::function<std::string()> details)
        : context_(context), target_(target), before_box_(std::move(before_box)), details_(std::move(details))
    {
    }
    void error_box(const std::string& title, const std::string& text) override
    {
        forward(text, [&] { show(target_, false, title, text, details_()); });
    }
    void info_box(const std::string& title, const std::string& text) override
    {
        forward(text, [&] { show(target_, true, title, text, details_()); });
    }
    // The operation's own details (the files a check refused) come first.
    void error_box_with_details(const std::string& title, const std::string& text, const std::string& details) override
    {
        forward(text, [&] { show(target_, false, title, text, joined(details, details_())); });
    }
    void info_box_with_details(const std::string& title, const std::string& text, const std::string& details) override
    {
        forward(text, [&] { show(target_, true, title, text, joined(details, details_())); });
    }

private:
    void forward(const std::string& text, const std::function<void()>& show)
    {
        QMetaObject::invokeMethod(context_, [&] {
            if (before_box_())
                show();
            else
                std::cerr << text << '\n';
        }, Qt::BlockingQueuedConnection);
    }
    QObject* context_;
    MessageBoxes& target_;
    std::function<bool()> before_box_;
    std::function<std::string()> details_;
};

// While a run is under way the main window repaints but takes no clicks, keys, wheel turns
// or drops; closing it asks the run to stop and the program to end afterwards.
class InputGuard : public QObject {
public:
    InputGuard(QWidget* window, std::function<void()> stop) : window_(window), stop_(std::move(stop))
    {
        qApp->installEventFilter(this);
    }
    ~InputGuard() override { qApp->removeEventFilter(this); }
    bool quit_when_done() const { return quit_; }
    void stop_and_quit()
    {
        quit_ = true;
        stop_();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Close) {
            stop_and_quit();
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
    QWidget* window_;
    std::function<void()> stop_;
    bool quit_ = false;
};

// The progress window itself: "ยกเลิก", Esc and the title bar's close all ask the run to stop;
// the window stays until the run has reached a safe point.
class ProgressDialog : public QDialog {
public:
    ProgressDialog(QWidget* owner, std::function<void()> stop) : QDialog(owner), stop_(std::move(stop)) {}

protected:
    void reject() override { stop_(); } // Esc
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        stop_();
    }

private:
    std::function<void()> stop_;
};

// The progress window: shown only once a run lasts, updated on a timer from the run's state.
// It is the window's own widget, made when it is first shown and gone for good once the run has
// ended or a box is about to show, so nothing can bring it up later.
class ProgressWindow {
public:
    ProgressWindow(QWidget* window, const QString& caption, RunState& state)
        : window_(window), caption_(caption), state_(state)
    {
        show_timer_.setSingleShot(true);
        QObject::connect(&show_timer_, &QTimer::timeout, [this] { show(); });
        QObject::connect(&refresh_timer_, &QTimer::timeout, [this] { refresh(); });
        show_timer_.start(show_after_ms);
    }
    ~ProgressWindow() { close(); }
    void close()
    {
        closed_ = true;
        show_timer_.stop();
        refresh_timer_.stop();
        dialog_.reset();
    }
    // The one way a run is stopped from the window: the text says so and the button goes grey
    // at once, the run ends at its next safe point.
    void stop()
    {
        state_.ask_stop();
        if (closed_)
            return;
        if (!dialog_)
            show();
        refresh();
    }

private:
    void show()
    {
        if (closed_ || dialog_)
            return;
        dialog_ = std::make_unique<ProgressDialog>(window_, [this] { stop(); });
        QDialog& dialog = *dialog_;
        dialog.setObjectName("progress_window");
        dialog.setWindowTitle(caption_);
        // Not modal: the main window takes no input during a run anyway, and its close button
        // must still be heard.
        dialog.setWindowModality(Qt::NonModal);
        auto* layout = new QVBoxLayout(&dialog);
        text_ = new QLabel(&dialog);
        text_->setObjectName("progress_text");
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(text_);
        bar_ = new QProgressBar(&dialog);
        bar_->setObjectName("progress_bar");
        bar_->setAccessibleName(QStringLiteral("ความคืบหน้า"));
        // Its percent in the digits of the lines above it, not in the system's (a Thai
        // Windows may give Thai digits).
        bar_->setLocale(thai_locale());
        layout->addWidget(bar_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        stop_button_ = new QPushButton(QStringLiteral("ยกเลิก"), &dialog);
        stop_button_->setObjectName("stop_button");
        stop_button_->setAccessibleName(QStringLiteral("ยกเลิก"));
        stop_button_->setAutoDefault(false);
        QObject::connect(stop_button_, &QPushButton::clicked, [this] { stop(); });
        buttons->addWidget(stop_button_);
        layout->addLayout(buttons);
        // One size for the whole run, whatever its lines say: four lines of text (the stopping
        // text with the writing-out line under it), within the main window.
        const int width = std::min(progress_width, std::max(window_->width() - 40, 300));
        text_->setFixedHeight(text_lines * thai_line_height(text_->font()));
        layout->activate();
        dialog.setFixedSize(width, dialog.sizeHint().height());
        const QRect area = window_->frameGeometry();
        dialog.move(std::max(area.left(), area.left() + (area.width() - width) / 2),
                    std::max(area.top(), area.top() + (area.height() - dialog.height()) / 2));
        refresh();
        dialog.show();
        stop_button_->setFocus();
        refresh_timer_.start(refresh_ms);
    }

    void set_text(const QStringList& lines)
    {
        const QString text = lines.join('\n');
        text_->setText(with_break_points(text));
        text_->setAccessibleName(text); // read out without the break points
    }

    void refresh()
    {
        if (!dialog_)
            return;
        const double seconds = state_.seconds();
        if (state_.stopping()) {
            stop_button_->setEnabled(false);
            set_text(state_.flushing() ? QStringList{stopping_text(), flushing_text()} : QStringList{stopping_text()});
            return;
        }
        if (!state_.begun()) {
            bar_->setRange(0, 0); // busy: the total is not known yet
            set_text({QStringLiteral("กำลังค้นหาไฟล์ พบแล้ว %1 ไฟล์").arg(count_text(state_.found_count()))});
            return;
        }
        if (!time_left_)
            time_left_.emplace(state_.by_bytes());
        bar_->setRange(0, bar_steps);
        const QString left = state_.by_bytes() ? time_left_->line(seconds, state_.pace(), state_.total_bytes())
                                               : time_left_->line(seconds, state_.work_done(), state_.work_total());
        // Once the drive's pace is known the bar goes by time, as the time left does: copies
        // land in memory long before the drive has them.
        int fraction = state_.fraction();
        if (state_.by_bytes() && time_left_->seconds_left() >= 0) {
            const double spent = seconds - state_.begun_seconds();
            fraction = static_cast<int>(bar_steps * spent / std::max(spent + time_left_->seconds_left(), 0.001));
        }
        shown_fraction_ = std::max(shown_fraction_, std::min(fraction, bar_steps));
        bar_->setValue(shown_fraction_);
        const QString doing = state_.flushing() ? flushing_text()
                              : state_.checking()
                                  ? checking_text()
                                  : text_->fontMetrics().elidedText(state_.current(), Qt::ElideMiddle, text_->width());
        QStringList lines{QStringLiteral("กำลังย้ายไฟล์ %1 จาก %2").arg(count_text(state_.placed()), count_text(state_.total())), doing};
        if (!left.isEmpty())
            lines << left;
        set_text(lines);
    }

    QWidget* window_;
    QString caption_;
    RunState& state_;
    std::unique_ptr<ProgressDialog> dialog_;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    bool closed_ = false;
    QTimer show_timer_, refresh_timer_;
    std::optional<TimeLeft> time_left_;
    int shown_fraction_ = 0;
};

} // namespace

QString checking_text() { return QStringLiteral("กำลังอ่านสำเนากลับจากไดรฟ์เพื่อตรวจว่าตรงกับต้นฉบับ"); }

QString flushing_text()
{
    return QStringLiteral("กำลังบันทึกไฟล์ที่คัดลอกลงไดรฟ์ปลายทางให้เรียบร้อย ไดรฟ์ที่ช้าอาจใช้เวลาสักครู่");
}

QString stopping_text()
{
    return QStringLiteral("กำลังหยุด... รอให้ไฟล์ที่กำลังย้ายเสร็จอย่างปลอดภัยก่อน ไฟล์ที่เหลือจะอยู่ที่เดิม");
}

QString duration_text(double seconds)
{
    // To the nearest step: "about" is said of the truth, not of an upper bound.
    const auto whole = [](double value, int step) { return std::llround(value / step) * step; };
    if (whole(seconds, 5) < 60)
        return QStringLiteral("ประมาณ %1 วินาที").arg(std::max<long long>(whole(seconds, 5), 5));
    if (seconds < 3600) {
        const long long rounded = whole(seconds, 10);
        const long long minutes = rounded / 60, rest = rounded % 60;
        return rest ? QStringLiteral("ประมาณ %1 นาที %2 วินาที").arg(minutes).arg(rest)
                    : QStringLiteral("ประมาณ %1 นาที").arg(minutes);
    }
    const long long rounded = whole(seconds, 60) / 60;
    const long long hours = rounded / 60, rest = rounded % 60;
    return rest ? QStringLiteral("ประมาณ %1 ชั่วโมง %2 นาที").arg(hours).arg(rest)
                : QStringLiteral("ประมาณ %1 ชั่วโมง").arg(hours);
}

QString TimeLeft::line(double seconds, std::uint64_t done, std::uint64_t total)
{
    constexpr double quiet_seconds = 5, rate_seconds = 3, left_seconds = 4;
    const double step = seconds - last_seconds_;
    if (seconds >= quiet_seconds && done > 0 && step > 0) {
        const double recent = static_cast<double>(done - std::min(done, last_done_)) / step;
        // The first rate is the run's average so far; later ones lean on it, not on one tick.
        rate_ = rate_ == 0 ? static_cast<double>(done) / seconds : rate_ + (recent - rate_) * (1 - std::exp(-step / rate_seconds));
        if (rate_ > 0) {
            // The time left runs down with the clock and is drawn gently towards the estimate.
            const double estimate = static_cast<double>(total - std::min(total, done)) / rate_;
            const double run_down = std::max(0.0, left_ - step);
            left_ = left_ < 0 ? estimate : run_down + (estimate - run_down) * (1 - std::exp(-step / left_seconds));
        }
    }
    if (step > 0) {
        last_seconds_ = seconds;
        last_done_ = done;
    }
    if (left_ < 0)
        return {};
    // Across volumes each byte is copied and then read back: a byte moved is two of the bar's.
    const QString speed = bytes_ ? speed_text(rate_ / 2)
                                 : QStringLiteral("%1 ไฟล์/วินาที").arg(count_text(static_cast<std::uint64_t>(std::llround(rate_))));
    return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed, duration_text(left_));
}

QString TimeLeft::line(double seconds, const DrivePace& pace, std::uint64_t total)
{
    if (pace.flushed == 0 || pace.write_seconds <= 0) {
        constexpr double quiet_seconds = 5;
        const double spent = seconds - pace.begun;
        if (pace.flushing || spent < quiet_seconds || pace.copied == 0) {
            // Runs down, if there was one, until the drive says more.
            if (left_ < 0)
                return {};
            left_ = std::max(left_ - (seconds - last_seconds_), 1.0);
            last_seconds_ = seconds;
            return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
        }
        rate_ = static_cast<double>(pace.copied) / spent;
        left_ = static_cast<double>(total - std::min(total, pace.copied)) / rate_;
        last_seconds_ = seconds;
        return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
    }
    const double write_cost = pace.write_seconds / static_cast<double>(pace.flushed);
    // Until a batch has been read back, reading is taken to cost nothing: drives read faster
    // than they write, and the first read-back follows at once.
    const double check_cost = pace.checked ? pace.check_seconds / static_cast<double>(pace.checked) : 0;
    const double at_pace = static_cast<double>(total - std::min(total, pace.flushed)) * write_cost +
                           static_cast<double>(total - std::min(total, pace.checked)) * check_cost;
    // Between batches it runs down with the clock; a batch that takes longer than the pace
    // said holds it at its last second rather than at nothing.
    left_ = std::max(at_pace - (seconds - pace.at), std::min(at_pace, 1.0));
    rate_ = static_cast<double>(pace.flushed) / pace.write_seconds;
    return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
}

QString TimeLeft::speed_text(double bytes_per_second)
{
    if (unit_ == 0)
        unit_ = bytes_per_second >= 1024 * 1024 ? 1024 * 1024 : 1024;
    const double value = bytes_per_second / unit_;
    const QString unit = unit_ == 1024 ? QStringLiteral("KB/s") : QStringLiteral("MB/s");
    // One decimal below 10, whole numbers above.
    return (value < 10 ? decimal_text(value) : count_text(static_cast<std::uint64_t>(std::llround(value)))) + " " + unit;
}

QString copy_differs_text()
{
    return QStringLiteral("สำเนาที่อ่านกลับจากไดรฟ์ไม่ตรงกับต้นฉบับ ไดรฟ์อาจเสียหรือมีความจุจริงน้อยกว่าที่แจ้งไว้ "
                          "ต้นฉบับยังอยู่ที่เดิม");
}

QString stopped_text(unsigned long long done, unsigned long long total, const std::filesystem::path& destination)
{
    if (destination.empty() || done == 0)
        return QStringLiteral("หยุดแล้ว ย้ายไป %1 จาก %2 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่เดิม").arg(count_text(done), count_text(total));
    return QStringLiteral("หยุดแล้ว ย้ายไป %1 จาก %2 ไฟล์ ไปไว้ที่ '%3' ไฟล์ที่เหลือยังอยู่ที่เดิม")
        .arg(count_text(done), count_text(total), QString::fromStdString(text_of(destination)));
}

std::string renamed_list(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& renamed,
                         const std::filesystem::path& destination, std::size_t limit)
{
    const std::filesystem::path base = destination.lexically_normal();
    std::string list;
    for (std::size_t i = 0; i < renamed.size() && i < limit; ++i) {
        const std::filesystem::path relative = renamed[i].second.lexically_normal().lexically_relative(base);
        list += text_of(renamed[i].first) + " → " + text_of(relative.empty() ? renamed[i].second : relative) + "\n";
    }
    if (renamed.size() > limit)
        list += "… และอีก " + count_text(renamed.size() - limit).toStdString() + " ไฟล์\n";
    if (!list.empty())
        list.pop_back();
    return list;
}

void run_operation(QWidget* window, const QString& caption, const std::filesystem::path& destination,
                   MessageBoxes& boxes, const Operation& operation, RunKind kind)
{
    RunState state;
    ProgressWindow progress_window(window, caption, state);
    // Closing the main window stops the run as "ยกเลิก" does, then ends the program.
    InputGuard guard(window, [&progress_window] { progress_window.stop(); });
    // The session ending stops the run as closing the window does.
    const QMetaObject::Connection session_end =
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, [&guard] { guard.stop_and_quit(); });
    const auto details = [&] { return renamed_list(state.renamed_entries(), destination); };
    ForwardedBoxes forwarded(window, boxes, [&] {
        progress_window.close();
        return !guard.quit_when_done();
    }, details);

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
    progress_window.close();
    QObject::disconnect(session_end);

    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const RunStopped&) {
        const std::string text =
            stopped_text(state.done(), state.total(), kind == RunKind::undo ? std::filesystem::path() : destination)
                .toStdString();
        if (guard.quit_when_done())
            std::cerr << text << '\n';
        else
            show(boxes, true, "Stopped", text, details());
    } catch (const FolderOperationError& error) {
        // The box says it in Thai; the system's own words go under its details button.
        std::cerr << error.what() << '\n';
        if (!guard.quit_when_done())
            show(boxes, false, "Error",
                 (kind == RunKind::undo ? undo_failure_text(error, state.done(), state.total())
                                        : failure_text(error, state.done(), state.total(), destination))
                     .toStdString(),
                 joined(error.details().empty() ? std::string(error.what())
                                                : error.what() + std::string("\n\n") + error.details(),
                        details()));
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        const QString text = QStringLiteral("เกิดข้อผิดพลาดที่ไม่คาดคิด (ดูรายละเอียด)\n") +
                             (kind == RunKind::undo ? undo_where_things_are(state.done(), state.total())
                                                    : where_things_are(state.done(), state.total(), destination));
        if (!guard.quit_when_done())
            show(boxes, false, "Error", text.toStdString(), joined(error.what(), details()));
    }
    if (guard.quit_when_done())
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
