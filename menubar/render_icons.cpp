// render_icons.cpp: build tool that draws the application icon, so that no image of it is committed.
// Usage: trovefold_render_icons <folder> <icon name> <size>...   the hicolor icon tree:
//            <folder>/<size>x<size>/apps/<name>.png and <folder>/scalable/apps/<name>.svg
//        trovefold_render_icons --png <file> <size>               one PNG (the page's brand icon)
#include "menubar/status_icon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <optional>

namespace {

std::optional<int> iconSize(char const* text)
{
    bool isNumber = false;
    int const size = QString::fromLatin1(text).toInt(&isNumber);
    if (!isNumber || size < 8 || size > 1024) {
        std::fprintf(stderr, "not an icon size: %s\n", text);
        return std::nullopt;
    }
    return size;
}

bool writePNG(QString const& file, int size)
{
    if (QDir().mkpath(QFileInfo(file).path()) && trovefold::menubar::applicationIconImage(size).save(file, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

int writeIconTree(QString const& root, QString const& name, int count, char* sizes[])
{
    for (int index = 0; index < count; ++index) {
        auto const size = iconSize(sizes[index]);
        if (!size)
            return 2;
        if (!writePNG(QStringLiteral("%1/%2x%2/apps/%3.png").arg(root).arg(*size).arg(name), *size))
            return 1;
    }
    QString const scalable = QStringLiteral("%1/scalable/apps").arg(root);
    QFile svg(QStringLiteral("%1/%2.svg").arg(scalable, name));
    if (!QDir().mkpath(scalable) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || svg.write(trovefold::menubar::applicationIconSvg().toUtf8()) < 0 || !svg.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && QString::fromLatin1(argv[1]) == QLatin1String("--png")) {
        auto const size = iconSize(argv[3]);
        if (!size)
            return 2;
        return writePNG(QString::fromLocal8Bit(argv[2]), *size) ? 0 : 1;
    }
    if (argc < 4 || argv[1][0] == '-') {
        std::fprintf(
            stderr, "usage: %s <folder> <icon name> <size>...\n       %s --png <file> <size>\n", argv[0], argv[0]);
        return 2;
    }
    return writeIconTree(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), argc - 3, argv + 3);
}
