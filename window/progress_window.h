#pragma once
// The progress window of a run that lasts: its lines, its bar, and the way to stop.

#include "time_left.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QDialog;
class QFont;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class RunState;

// The progress window: shown only once a run lasts, updated on a timer from the run's state.
// It is the window's own widget, made when it is first shown and gone for good once the run has
// ended or a box is about to show, so nothing can bring it up later.
class ProgressWindow {
public:
    ProgressWindow(QWidget* window, const QString& caption, RunState& state);
    ~ProgressWindow();
    void close();
    // The one way a run is stopped from the window: the text says so and the button goes grey
    // at once, the run ends at its next safe point.
    void stop();

private:
    void show();
    void set_text(const QStringList& lines);
    void refresh();

    QWidget* window_;
    QString caption_;
    RunState& state_;
    std::unique_ptr<QDialog> dialog_;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    bool closed_ = false;
    QTimer show_timer_, refresh_timer_;
    std::optional<TimeLeft> time_left_;
    int shown_fraction_ = 0;
    int text_width_ = 0; // the width its lines are cut to
};

// The progress window's second line while a batch's copies are read back and compared, and
// while they are written out to the drive.
QString checking_text();
// The second line while the run waits a few seconds for `file`, which another program holds.
QString waiting_text(const QString& file);
QString flushing_text();
// Its text from the moment "ยกเลิก" is pressed until the run has stopped.
QString stopping_text();
// `text` as the progress window shows it in `font` in lines no wider than `width`: cut where
// line_starts says, each line but the last ended by a LINE SEPARATOR where `text` has no '\n'.
QString in_lines(const QString& text, const QFont& font, int width);
