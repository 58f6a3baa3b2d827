// status_icon.h: the chest-of-drawers mark drawn by code: the tray glyph and the application icon.
#pragma once

#include <QColor>
#include <QIconEngine>
#include <QImage>
#include <QRectF>
#include <QSize>

#include <functional>

class QPainter;

namespace trovefold::menubar {

/// The glyph's design box, in points; its shapes are given with the origin at the bottom left.
inline constexpr double GlyphBoxSize = 18.0;

/// Paints the glyph (a roof over three drawers whose handle slots are holes) into the largest square that
/// fits `target`, centred, in one colour; what lies under the slots stays untouched.
void paintStatusGlyph(QPainter& painter, QRectF const& target, QColor const& colour);

/// The glyph on a transparent image of `logicalSize` device-independent pixels at `devicePixelRatio`.
[[nodiscard]] QImage statusIconImage(QSize logicalSize, qreal devicePixelRatio, QColor const& colour);

/// The application icon: the glyph in white on the brand's green rounded tile, `pixels` square.
[[nodiscard]] QImage applicationIconImage(int pixels);

/// The application icon as SVG text, from the same geometry and colours: the scalable size of the icon theme.
[[nodiscard]] QString applicationIconSvg();

/// An icon engine that draws the glyph afresh at every size and scale it is asked for, in the colour the
/// given function reports at that moment (the panel's foreground colour, which follows the theme).
class StatusIconEngine : public QIconEngine {
public:
    explicit StatusIconEngine(std::function<QColor()> colour);

    void paint(QPainter* painter, QRect const& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(QSize const& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(QSize const& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    std::function<QColor()> m_colour;
};

} // namespace trovefold::menubar
