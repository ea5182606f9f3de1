/*
 * Intercepts the painting of line edit panels and hands all other elements to the base style. A
 * panel is looked up by size, state, palette and device pixel ratio; on a miss the base style
 * draws it into a transparent pixmap, which is stored and then painted like a hit.
 */
#include "cached_frame_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <optional>

// QProxyStyle takes ownership of its base style, so it gets a new instance of the same name, not
// the application's own. The application's style must be set beforehand.
CachedFrameStyle::CachedFrameStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void CachedFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                     QPainter *painter, const QWidget *widget) const
{
    if (element != PE_PanelLineEdit || !option || option->rect.isEmpty()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QSize size = option->rect.size();
    const auto state = quint32(option->state);
    const qint64 palette = option->palette.cacheKey();
    const qreal ratio = painter->device()->devicePixelRatio();
    auto kept = std::find_if(m_frames.begin(), m_frames.end(), [&](const Frame &frame) {
        return frame.size == size && frame.state == state && frame.palette == palette &&
               frame.ratio == ratio;
    });
    if (kept == m_frames.end()) {
        // A 100 by 24 box at ratio 2 needs 200 by 48 real pixels.
        QPixmap picture(size * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter framePainter(&picture);
        // The same option, drawn at the picture's origin. Each kind is kept as itself: an
        // option's destructor is not virtual, so none may be deleted through its base.
        std::optional<QStyleOptionFrame> frameAtOrigin;
        std::optional<QStyleOption> plainAtOrigin;
        QStyleOption *atOrigin = nullptr;
        if (const auto *frameOption = qstyleoption_cast<const QStyleOptionFrame *>(option))
            atOrigin = &frameAtOrigin.emplace(*frameOption);
        else
            atOrigin = &plainAtOrigin.emplace(*option);
        atOrigin->rect.moveTopLeft(QPoint(0, 0));
        QProxyStyle::drawPrimitive(element, atOrigin, &framePainter, widget);
        framePainter.end();
        // Entries stay in drawing order, so the first is the oldest, even if recently used.
        if (m_frames.size() >= keptFrames)
            m_frames.erase(m_frames.begin());
        m_frames.push_back({size, state, palette, ratio, picture});
        // Erasing and appending can invalidate iterators, so it is fetched anew.
        kept = std::prev(m_frames.end());
    }
    painter->drawPixmap(option->rect.topLeft(), kept->picture);
}
