// The progress window of a run that lasts: its lines, its bar, and the way to stop.
#include "progress_window.h"

#include "line_breaks.h"
#include "run_state.h"
#include "thai_text.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace {

constexpr int show_after_ms = 500;
constexpr int refresh_ms = 100;
constexpr int progress_width = 640;
constexpr int text_lines = 4;

// The progress window itself: "ยกเลิก", Esc and the title bar's close all ask the run to stop;
// the window stays until the run has reached a safe point.
class ProgressDialog : public QDialog {
public:
    ProgressDialog(QWidget* owner, std::function<void()> stop) : QDialog(owner), stop_(std::move(stop)) { }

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

} // namespace

ProgressWindow::ProgressWindow(QWidget* window, const QString& caption, RunState& state)
    : window_(window), caption_(caption), state_(state)
{
    show_timer_.setSingleShot(true);
    QObject::connect(&show_timer_, &QTimer::timeout, [this] { show(); });
    QObject::connect(&refresh_timer_, &QTimer::timeout, [this] { refresh(); });
    show_timer_.start(show_after_ms);
}
ProgressWindow::~ProgressWindow()
{
    close();
}

void ProgressWindow::close()
{
    closed_ = true;
    show_timer_.stop();
    refresh_timer_.stop();
    dialog_.reset();
}

void ProgressWindow::stop()
{
    state_.ask_stop();
    if (closed_)
        return;
    if (!dialog_)
        show();
    refresh();
}

void ProgressWindow::show()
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
    const QMargins margins = layout->contentsMargins();
    text_width_ = width - margins.left() - margins.right() - 2 * text_->margin();
    const QRect area = window_->frameGeometry();
    dialog.move(std::max(area.left(), area.left() + (area.width() - width) / 2),
                std::max(area.top(), area.top() + (area.height() - dialog.height()) / 2));
    refresh();
    dialog.show();
    stop_button_->setFocus();
    refresh_timer_.start(refresh_ms);
}

QString in_lines(const QString& text, const QFont& font, int width)
{
    QString shown = text;
    const QList<qsizetype> starts = line_starts(text, font, width);
    for (auto at = starts.crbegin(); at != starts.crend(); ++at)
        if (*at > 0 && text[*at - 1] != u'\n')
            shown.insert(*at, QChar::LineSeparator);
    return shown;
}

void ProgressWindow::set_text(const QStringList& lines)
{
    // Cut into lines here, between the program's own words: Qt with a dictionary of Thai
    // words may cut one of them ("คัด|ลอก") where its dictionary knows both halves.
    const QString text = lines.join('\n');
    text_->setText(in_lines(text, text_->font(), text_width_));
    text_->setAccessibleName(text); // read out without the line ends put in
}

void ProgressWindow::refresh()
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
    // Never behind the count under it.
    if (const std::uint64_t total = state_.total())
        fraction = std::max(fraction, static_cast<int>(state_.counted() * bar_steps / total));
    shown_fraction_ = std::max(shown_fraction_, std::min(fraction, bar_steps));
    bar_->setValue(shown_fraction_);
    const QString held = state_.waiting_for();
    const auto elided = [this](const QString& text) {
        return text_->fontMetrics().elidedText(text, Qt::ElideMiddle, text_->width());
    };
    const QString doing = !held.isEmpty() ? elided(waiting_text(held))
        : state_.flushing()               ? flushing_text()
        : state_.checking()               ? checking_text()
                                          : elided(state_.current());
    QStringList lines{
        QStringLiteral("กำลังย้ายไฟล์ %1 จาก %2").arg(count_text(state_.counted()), count_text(state_.total())), doing};
    if (!left.isEmpty())
        lines << left;
    set_text(lines);
}

QString waiting_text(const QString& file)
{
    return QStringLiteral("รอไฟล์ที่โปรแกรมอื่นกำลังใช้อยู่ให้ว่างก่อน: %1").arg(file);
}

QString checking_text()
{
    return QStringLiteral("กำลังอ่านสำเนากลับจากไดรฟ์เพื่อตรวจว่าตรงกับต้นฉบับ");
}

QString flushing_text()
{
    return QStringLiteral("กำลังบันทึกไฟล์ที่คัดลอกลงไดรฟ์ปลายทางให้เรียบร้อย ไดรฟ์ที่ช้าอาจใช้เวลาสักครู่");
}

QString stopping_text()
{
    return QStringLiteral("กำลังหยุด... รอให้ไฟล์ที่กำลังย้ายเสร็จอย่างปลอดภัยก่อน ไฟล์ที่เหลือจะอยู่ที่เดิม");
}
