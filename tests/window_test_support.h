#pragma once
// What the window's tests share: the window as the program builds it, and the helpers
// that more than one suite uses.

#include "main_window.h"
#include "group_size.h"
#include "qt_message_boxes.h"
#include "qt_texts.h"
#include "mix.h"
#include "page_grid.h"
#include "destination_check.h"
#include "failure_text.h"
#include "progress_window.h"
#include "run_operation.h"
#include "run_state.h"
#include "run_texts.h"
#include "time_left.h"
#include "progress.h"
#include "test_support.h"
#include "thai_text.h"
#include "line_breaks.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QtMath>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QTimer>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QTabBar>
#include <QTabWidget>
#include <QAccessible>
#include <QClipboard>
#include <QTreeView>
#include <QComboBox>
#include <QMenu>
#include <QAction>
#include <QAbstractItemView>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextBoundaryFinder>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLocale>
#include <QSet>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cmath>
#include <random>
#include <chrono>
#include <thread>

#include <set>
#include <sstream>
#ifdef VLIRN_SHARE_SCRIPT
#include <cstdio>
#include <sys/wait.h>
#endif

// The window as the program builds it, with boxes that are recorded instead of shown.
struct Window {
    QMainWindow root;
    RecordingBoxes boxes;
    Window()
    {
        build_main_window(root, boxes);
        root.show();
        QApplication::processEvents();
    }
    QTabWidget* tabs() { return root.findChild<QTabWidget*>("tab_control"); }
    QLineEdit* field(const char* name) { return root.findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) { return root.findChild<QPushButton*>(name); }
};

const auto right = Qt::AlignRight | Qt::AlignVCenter;
const auto left = Qt::AlignLeft | Qt::AlignVCenter;
const auto centre = Qt::AlignCenter;

// A path as the system writes it: with '\\' between its names on Windows.
inline std::string system_form(const char* path)
{
    return fs::path(path).make_preferred().string();
}

inline QDialog* progress_window(QWidget& root)
{
    return root.findChild<QDialog*>("progress_window");
}
// The progress window's text as it reads, without the line ends put in to cut it into lines
// (which a screen reader does not hear either).
inline QString text_of(QDialog* dialog)
{
    const auto* label = dialog->findChild<QLabel*>("progress_text");
    EXPECT_EQ(QString(label->text()).remove(QChar::LineSeparator).toStdString(), label->accessibleName().toStdString());
    return label->accessibleName();
}

// Runs `check` on the window's thread `ms` after the run starts.
inline void after(int ms, const std::function<void()>& check)
{
    QTimer::singleShot(ms, qApp, check);
}
