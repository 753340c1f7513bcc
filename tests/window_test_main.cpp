// The window's tests run offscreen, in the program's own font.
#include "window_test_support.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
#ifdef _WIN32
    // Offscreen, Qt for Windows knows only the font files of its font folder, where Arial is
    // there as its metric twin, as in the Wine prefix and on Linux.
    if (QGuiApplication::platformName() == "offscreen")
        QFont::insertSubstitution("Arial", "Liberation Sans");
#endif
    QApplication::setFont(default_font());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
