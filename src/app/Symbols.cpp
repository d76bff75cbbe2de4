/*
 * Names a theme icon for each symbol and, as a fallback, paints the symbol into a transparent
 * square pixmap. Every glyph is laid out in fractions of the side s, so one routine serves every
 * size. The caller's colour arrives as the painter's brush, and each drawing function reads it
 * back from there to build its pens. icon() prefers the theme icon and otherwise bundles the drawn
 * glyph at five sizes.
 */
#include "Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace kaviplex::Symbols {
namespace {

constexpr qreal secondaryAlpha = 0.55;

void drawMagnifyingGlass(QPainter& p, qreal s) {
    // The ring has centre 0.38s and radius 0.26s, so the handle starts at (0.57s, 0.57s), about on
    // the ring's edge.
    p.setPen(QPen(p.brush().color(), s * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.52, s * 0.52));
    p.drawLine(QPointF(s * 0.57, s * 0.57), QPointF(s * 0.86, s * 0.86));
}

void drawClearText(QPainter& p, qreal s) {
    const QColor color = p.brush().color();
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    // Clear erases whatever the strokes cover, so the cross is cut out of the filled disc as
    // transparent pixels; the pen's colour does not matter here.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
    p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
}

void drawPhotoFrame(QPainter& p, const QRectF& r) {
    const QColor color = p.brush().color();
    // The line width and the corner radius follow the rectangle passed in, not the pixmap, so the
    // stacked photos scale with their frames.
    const qreal line = r.width() * 0.08;
    p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, line, line);
    QPainterPath hills;
    // The hills start and end one line width inside the bottom corners, so their fill stays within
    // the frame's stroke.
    hills.moveTo(r.left() + line, r.bottom() - line);
    hills.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.45);
    hills.lineTo(r.left() + r.width() * 0.62, r.bottom() - r.height() * 0.3);
    hills.lineTo(r.left() + r.width() * 0.75, r.top() + r.height() * 0.58);
    hills.lineTo(r.right() - line, r.bottom() - line);
    hills.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(hills);
    p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.3), r.width() * 0.08, r.width() * 0.08);
}

void drawViewfinder(QPainter& p, qreal s) {
    const QColor color = p.brush().color();
    const qreal arm = s * 0.25;
    const qreal m = s * 0.1;
    p.setPen(QPen(color, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF corners[] = {{m, m}, {s - m, m}, {s - m, s - m}, {m, s - m}};
    for (const QPointF& c : corners) {
        // dx and dy point toward the centre, so each corner gets an L of two 0.25s arms along its
        // edges; the corner (m, m) gets +arm for both.
        const qreal dx = c.x() < s / 2 ? arm : -arm;
        const qreal dy = c.y() < s / 2 ? arm : -arm;
        p.drawPolyline(QPolygonF{{c.x(), c.y() + dy}, c, {c.x() + dx, c.y()}});
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.14, s * 0.14);
}

void drawFolder(QPainter& p, qreal s) {
    QPainterPath folder;
    folder.moveTo(s * 0.08, s * 0.22);
    folder.lineTo(s * 0.4, s * 0.22);
    folder.lineTo(s * 0.48, s * 0.32);
    folder.lineTo(s * 0.92, s * 0.32);
    folder.lineTo(s * 0.92, s * 0.82);
    folder.lineTo(s * 0.08, s * 0.82);
    folder.closeSubpath();
    p.setPen(Qt::NoPen);
    p.drawPath(folder);
}

void drawMinusCircle(QPainter& p, qreal s) {
    p.setPen(QPen(p.brush().color(), s * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
    p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
}

}  // namespace

const char* themeName(Symbol symbol) {
    switch (symbol) {
    case Symbol::MagnifyingGlass:
        return "edit-find";
    case Symbol::ClearText:
        return "edit-clear";
    case Symbol::Photo:
        return "image-x-generic";
    case Symbol::PhotoStack:
        return "folder-pictures";
    case Symbol::CameraViewfinder:
        return "camera-photo";
    case Symbol::Folder:
        return "folder";
    case Symbol::MinusCircle:
        return "list-remove";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

QPixmap drawn(Symbol symbol, int size, const QColor& color) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    const qreal s = size;
    switch (symbol) {
    case Symbol::MagnifyingGlass:
        drawMagnifyingGlass(p, s);
        break;
    case Symbol::ClearText:
        drawClearText(p, s);
        break;
    case Symbol::Photo:
        drawPhotoFrame(p, QRectF(s * 0.1, s * 0.2, s * 0.8, s * 0.6));
        break;
    case Symbol::PhotoStack: {
        p.save();
        // The three transforms rotate the back photo by −12 degrees about (0.55s, 0.45s);
        // restore() undoes this and the half opacity before the front photo is drawn.
        p.translate(s * 0.55, s * 0.45);
        p.rotate(-12);
        p.translate(-s * 0.55, -s * 0.45);
        p.setOpacity(0.5);
        drawPhotoFrame(p, QRectF(s * 0.18, s * 0.12, s * 0.72, s * 0.54));
        p.restore();
        p.setBrush(color);
        drawPhotoFrame(p, QRectF(s * 0.1, s * 0.32, s * 0.72, s * 0.54));
        break;
    }
    case Symbol::CameraViewfinder:
        drawViewfinder(p, s);
        break;
    case Symbol::Folder:
        drawFolder(p, s);
        break;
    case Symbol::MinusCircle:
        drawMinusCircle(p, s);
        break;
    }
    return pixmap;
}

QIcon icon(Symbol symbol, const QColor& color) {
    // A theme icon ignores `color`; only the drawn glyph uses it.
    QIcon themed = QIcon::fromTheme(themeName(symbol));
    if (!themed.isNull())
        return themed;
    QIcon glyph;
    // Each size is painted at its own resolution rather than scaled, and QIcon picks the closest
    // pixmap for the size asked.
    for (int size : {16, 24, 32, 48, 64})
        glyph.addPixmap(drawn(symbol, size, color));
    return glyph;
}

QColor secondary(const QColor& text) {
    QColor color = text;
    // The alpha is set, not scaled, so already translucent text also ends at 0.55; black text
    // gives black at 55% opacity.
    color.setAlphaF(secondaryAlpha);
    return color;
}

}  // namespace kaviplex::Symbols
