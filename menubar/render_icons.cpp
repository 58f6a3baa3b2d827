// render_icons.cpp: build tool that writes the application icon into a hicolor icon tree.
// Usage: trovefold_render_icons <folder> <icon name> <size>...  writes <folder>/<size>x<size>/apps/<name>.png and
// <folder>/scalable/apps/<name>.svg
#include "menubar/status_icon.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <folder> <icon name> <size>...\n", argv[0]);
        return 2;
    }
    QString const root = QString::fromLocal8Bit(argv[1]);
    QString const name = QString::fromLocal8Bit(argv[2]);
    for (int index = 3; index < argc; ++index) {
        bool isNumber = false;
        int const size = QString::fromLatin1(argv[index]).toInt(&isNumber);
        if (!isNumber || size < 8 || size > 1024) {
            std::fprintf(stderr, "not an icon size: %s\n", argv[index]);
            return 2;
        }
        QString const folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        QString const file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !trovefold::menubar::applicationIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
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
