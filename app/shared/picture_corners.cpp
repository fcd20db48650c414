/*
 * Paints over the corners of whatever lies beneath this item and leaves the middle untouched; a
 * changed colour or radius asks for a repaint.
 */
#include "picture_corners.h"

#include <QPainter>
#include <QPainterPath>

PictureCorners::PictureCorners(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PictureCorners::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT changed();
    update();
}

void PictureCorners::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT changed();
    update();
}

void PictureCorners::paint(QPainter *painter)
{
    if (m_radius <= 0)
        return;
    const QRectF bounds = boundingRect();
    QPainterPath outside;
    outside.addRect(bounds);
    QPainterPath shape;
    // Qt limits the radius to half of each side, so an 80 by 80 item becomes a circle from radius
    // 40 up.
    shape.addRoundedRect(bounds, m_radius, m_radius);
    outside = outside.subtracted(shape);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(outside, m_color);
}
