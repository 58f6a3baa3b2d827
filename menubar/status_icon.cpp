// status_icon.cpp: the glyph's geometry and the images made from it.
#include "menubar/status_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace trovefold::menubar {

namespace {

struct Drawer {
    QRectF body;
    QRectF slot;
};

// Design-box coordinates, origin at the bottom left: each drawer is 11.8 x 3.05 with corner radius 0.8, its
// handle slot 3.7 x 0.75 with radius 0.38.
constexpr double DrawerRadius = 0.8;
constexpr double SlotRadius = 0.38;
constexpr double RoofLineWidth = 2.35;
// An open line from eave to ridge to eave.
std::array<QPointF, 3> const Roof { { { 2.4, 11.7 }, { 9.0, 16.0 }, { 15.6, 11.7 } } };
std::array<Drawer, 3> const Drawers { {
    { QRectF(3.1, 8.1, 11.8, 3.05), QRectF(7.15, 9.35, 3.7, 0.75) },
    { QRectF(3.1, 4.65, 11.8, 3.05), QRectF(7.15, 5.9, 3.7, 0.75) },
    { QRectF(3.1, 1.2, 11.8, 3.05), QRectF(7.15, 2.45, 3.7, 0.75) },
} };

// The brand tile's colours, top to bottom, as on the page's brand icon.
QColor const TileTop(0x1C, 0x9A, 0x6F);
QColor const TileBottom(0x12, 0x6E, 0x50);

// The tile's corner radius and the margin between the tile's edge and the glyph's box, as parts of its side.
constexpr double TileCorner = 0.22;
constexpr double TileInset = 0.11;

QImage transparentImage(QSize pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

void paintStatusGlyph(QPainter& painter, QRectF const& target, QColor const& colour)
{
    double const side = std::min(target.width(), target.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Map the design box onto the square, turning its bottom-left origin into the painter's top-left one.
    painter.translate(target.center().x() - side / 2, target.center().y() + side / 2);
    painter.scale(side / GlyphBoxSize, -side / GlyphBoxSize);

    QPainterPath roof;
    roof.moveTo(Roof[0]);
    roof.lineTo(Roof[1]);
    roof.lineTo(Roof[2]);
    painter.strokePath(roof, QPen(colour, RoofLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    // Each drawer and its slot form one even-odd path, so the slot is a hole through which the panel shows.
    for (Drawer const& drawer : Drawers) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRoundedRect(drawer.body, DrawerRadius, DrawerRadius);
        path.addRoundedRect(drawer.slot, SlotRadius, SlotRadius);
        painter.fillPath(path, colour);
    }
    painter.restore();
}

QImage statusIconImage(QSize logicalSize, qreal devicePixelRatio, QColor const& colour)
{
    QImage image = transparentImage(logicalSize * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    paintStatusGlyph(painter, QRectF(QPointF(0, 0), QSizeF(logicalSize)), colour);
    return image;
}

QImage applicationIconImage(int pixels)
{
    QImage image = transparentImage(QSize(pixels, pixels));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QRectF const tile(0, 0, pixels, pixels);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, TileTop);
    gradient.setColorAt(1, TileBottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    double const corner = pixels * TileCorner;
    painter.drawRoundedRect(tile, corner, corner);
    // The glyph's own box has a margin, so a little over three quarters of the tile keeps it clear of the corners.
    double const inset = pixels * TileInset;
    paintStatusGlyph(painter, tile.adjusted(inset, inset, -inset, -inset), Qt::white);
    return image;
}

namespace {

QString number(double value) { return QString::number(value, 'g', 6); }

// A rounded rectangle as one closed sub-path, so that two of them in one path with the even-odd rule make a hole.
QString roundedRectPath(QRectF const& rect, double radius)
{
    double const x = rect.x();
    double const y = rect.y();
    double const right = rect.right();
    double const top = rect.bottom(); // the design box's y grows upwards
    QString const arc = QStringLiteral(" A%1 %1 0 0 1 ").arg(number(radius));
    return QStringLiteral("M%1 %2 H%3").arg(number(x + radius), number(y), number(right - radius)) + arc
        + QStringLiteral("%1 %2 V%3").arg(number(right), number(y + radius), number(top - radius)) + arc
        + QStringLiteral("%1 %2 H%3").arg(number(right - radius), number(top), number(x + radius)) + arc
        + QStringLiteral("%1 %2 V%3").arg(number(x), number(top - radius), number(y + radius)) + arc
        + QStringLiteral("%1 %2 Z").arg(number(x + radius), number(y));
}

} // namespace

QString applicationIconSvg()
{
    constexpr double Side = 128;
    double const inset = Side * TileInset;
    double const glyphSide = Side - 2 * inset;
    QStringList roof;
    for (QPointF const& point : Roof)
        roof << number(point.x()) + QLatin1Char(',') + number(point.y());
    QString drawers;
    for (Drawer const& drawer : Drawers)
        drawers += QStringLiteral("    <path fill-rule=\"evenodd\" d=\"%1 %2\"/>\n")
                       .arg(roundedRectPath(drawer.body, DrawerRadius), roundedRectPath(drawer.slot, SlotRadius));
    // The glyph keeps its design coordinates (origin bottom left); one transform flips and places it, as the
    // painter's does for the PNG sizes.
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n"
               "  <defs>\n"
               "    <linearGradient id=\"tile\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
               "      <stop offset=\"0\" stop-color=\"%2\"/>\n"
               "      <stop offset=\"1\" stop-color=\"%3\"/>\n"
               "    </linearGradient>\n"
               "  </defs>\n"
               "  <rect width=\"%1\" height=\"%1\" rx=\"%4\" fill=\"url(#tile)\"/>\n"
               "  <g transform=\"translate(%5 %6) scale(%7 -%7)\" fill=\"#ffffff\">\n"
               "    <polyline points=\"%9\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%8\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n")
               .arg(number(Side), TileTop.name(), TileBottom.name(), number(Side * TileCorner), number(inset),
                   number(inset + glyphSide), number(glyphSide / GlyphBoxSize), number(RoofLineWidth),
                   roof.join(QLatin1Char(' ')))
        + drawers + QStringLiteral("  </g>\n</svg>\n");
}

StatusIconEngine::StatusIconEngine(std::function<QColor()> colour) : m_colour(std::move(colour)) { }

void StatusIconEngine::paint(QPainter* painter, QRect const& rect, QIcon::Mode, QIcon::State)
{
    paintStatusGlyph(*painter, rect, m_colour());
}

QPixmap StatusIconEngine::pixmap(QSize const& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

// QIcon asks with the size already in device pixels, so the glyph fills `size` and the scale is only recorded.
QPixmap StatusIconEngine::scaledPixmap(QSize const& size, QIcon::Mode, QIcon::State, qreal scale)
{
    QImage image = transparentImage(size);
    {
        QPainter painter(&image);
        paintStatusGlyph(painter, QRectF(QPointF(0, 0), QSizeF(size)), m_colour());
    }
    image.setDevicePixelRatio(scale);
    return QPixmap::fromImage(image);
}

QIconEngine* StatusIconEngine::clone() const { return new StatusIconEngine(m_colour); }

QString StatusIconEngine::key() const { return QStringLiteral("TrovefoldStatusIcon"); }

} // namespace trovefold::menubar
