/*
 * Draws the updater's icon on a 48-unit grid scaled to any pixel size, and the window icon puts
 * six such drawings behind the theme's icon of the desktop entry name. SetUpDesktopIdentity then
 * gives the application that name, that desktop entry and that icon.
 */
#include "gui/UpdaterIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

QPixmap UpdaterIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is in the 48-unit grid: at size 16 the factor is 1/3, so the 46-unit
    // tile comes out about 15.3 pixels wide.
    p.scale(size / 48.0, size / 48.0);

    // Background tile.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0x8b));
    p.drawRoundedRect(QRectF(1, 1, 46, 46), 8, 8);

    // The chip with its pins.
    p.setBrush(QColor(0xd8, 0xe2, 0xea));
    // Four pins at x 15.5, 20.5, 25.5 and 30.5, above and below the body; they are drawn first so
    // that the body covers their inner ends.
    for (int i = 0; i < 4; ++i) {
        const double x = 15.5 + i * 5.0;
        p.drawRect(QRectF(x, 21, 2, 4));
        p.drawRect(QRectF(x, 39, 2, 4));
    }
    p.setBrush(QColor(0x2b, 0x2b, 0x2b));
    p.drawRoundedRect(QRectF(12, 24, 24, 16), 2, 2);
    p.setBrush(QColor(0xd8, 0xe2, 0xea));
    p.drawEllipse(QPointF(16, 28), 1.5, 1.5);

    // The arrow bringing the firmware in.
    p.setBrush(QColor(0x6c, 0xd0, 0x4a));
    QPolygonF arrow;
    arrow << QPointF(21, 5) << QPointF(27, 5) << QPointF(27, 13) << QPointF(32, 13) << QPointF(24, 21)
          << QPointF(16, 13) << QPointF(21, 13);
    p.drawPolygon(arrow);
    p.end();
    return pixmap;
}

QIcon UpdaterWindowIcon()
{
    QIcon drawn;
    for (int size : {16, 24, 32, 48, 64, 128})
        drawn.addPixmap(UpdaterIcon(size));
    // When the theme has no icon of that name, the drawn sizes are used.
    return QIcon::fromTheme(kDesktopEntryName, drawn);
}

void SetUpDesktopIdentity()
{
    QGuiApplication::setApplicationName("OrvaBSL");
    QGuiApplication::setDesktopFileName(kDesktopEntryName);
    QGuiApplication::setWindowIcon(UpdaterWindowIcon());
}
