#pragma once

#include <QPixmap>
#include <QProxyStyle>

#include <vector>

// The application's style with a box's frame and face drawn once and kept as a picture.
// Fusion strokes a box's rounded frame as an antialiased path on every repaint, which costs
// more than the rest of a counter's repaint; a box with the same size, state and colours
// looks the same every time, so the picture is drawn in its place.
class CachedFrameStyle : public QProxyStyle
{
    Q_OBJECT

public:
    CachedFrameStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    // A handful of boxes in a few states each; beyond that the oldest pictures go.
    static constexpr std::size_t keptFrames = 16;

    struct Frame
    {
        QSize size;
        quint32 state;
        qint64 palette;
        qreal ratio;
        QPixmap picture;
    };
    mutable std::vector<Frame> m_frames;
};
