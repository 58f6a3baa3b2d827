// screen_grab.cpp: saves the X screen, or a part of it, as a PNG, so a test can show and judge what the tray looked
// like. Usage: trovefold_screen_grab <file.png> [<x> <y> <width> <height>]   (on the display named by DISPLAY)
// With a rectangle (an icon in the tray) it also prints how well that icon stands out from the panel:
//   background #rrggbb contrast <highest ratio> visible <share of pixels at 3:1 or more>
// The background is the rectangle's top-left pixel, which the icons leave to the panel.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// WCAG 2's relative luminance and contrast ratio.
double luminance(QColor const& colour)
{
    auto const channel
        = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(QColor const& a, QColor const& b)
{
    double const first = luminance(a);
    double const second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

void printVisibility(QImage const& icon)
{
    QColor const background = icon.pixelColor(0, 0);
    double highest = 1;
    int visible = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            double const ratio = contrast(icon.pixelColor(x, y), background);
            highest = std::max(highest, ratio);
            if (ratio >= 3)
                ++visible;
        }
    }
    std::printf("background %s contrast %.2f visible %.3f\n", qPrintable(background.name()), highest,
        static_cast<double>(visible) / (icon.width() * icon.height()));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: %s <file.png> [<x> <y> <width> <height>]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "no screen to grab\n");
        return 1;
    }
    QPixmap picture = argc == 6
        ? screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]))
        : screen->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    if (argc == 6)
        printVisibility(picture.toImage().convertToFormat(QImage::Format_RGB32));
    return 0;
}
