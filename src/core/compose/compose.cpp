// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/compose/compose.h"

#include "core/base/fit.h"
#include "core/base/pixels.h"

#include <QLocale>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

namespace Compose {
namespace {

// A print larger than this is no print: a typo such as 60x40in@3000.
constexpr qint64 MaxCanvasPixels = 120'000'000;

// Hands the reason back as well as storing it; `error` may be null, and then the reason is not
// stored.
QString fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return reason;
}

// The overlay in the colour space pixel values of `picture` mean.
QImage inSpaceOf(const QImage &overlay, const QImage &picture)
{
    QImage o = Pixels::converted(overlay, QImage::Format_ARGB32);
    if (!Fit::sameColourSpace(o.colorSpace(), picture.colorSpace()) && picture.colorSpace().isValid()) {
        // Pixel values without a colour space are read as sRGB here, since a conversion needs a
        // space to start from. When the picture itself has none, this block is skipped and the
        // overlay's values are used as they stand.
        if (!o.colorSpace().isValid())
            o.setColorSpace(QColorSpace::SRgb);
        if (!Pixels::toColourSpace(o, picture.colorSpace()))
            return QImage();
    }
    return o;
}

} // namespace

Canvas orientedLike(const Canvas &canvas, QSize photo)
{
    Canvas out = canvas;
    // A square photo counts as lying, so it turns a standing canvas too. An 1800 × 1200 canvas
    // becomes 1200 × 1800 for a 3000 × 4000 photo; the dpi is left alone, as it holds both ways.
    const bool standing = photo.height() > photo.width();
    if (!out.fixed && !out.size.isEmpty() && standing != (out.size.height() > out.size.width())
        && out.size.width() != out.size.height())
        out.size.transpose();
    return out;
}

std::optional<Canvas> parseCanvas(const QString &text, QString *error)
{
    // At most six digits a side keeps toInt() within range; the megapixel limit is applied further
    // down, for both forms together.
    static const QRegularExpression pixels(QStringLiteral("^(\\d{1,6})x(\\d{1,6})$"));
    static const QRegularExpression print(
        QStringLiteral("^(\\d+(?:\\.\\d+)?)x(\\d+(?:\\.\\d+)?)(in|cm)@(\\d{1,5})$"));
    Canvas canvas;
    // The mark is taken off before matching, so neither pattern has to allow for it.
    canvas.fixed = text.endsWith(QLatin1Char('!'));
    const QString size = canvas.fixed ? text.chopped(1) : text;
    if (const QRegularExpressionMatch m = pixels.match(size); m.hasMatch()) {
        canvas.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    } else if (const QRegularExpressionMatch m = print.match(size); m.hasMatch()) {
        // 15x10cm@300 gives 15 / 2.54 × 300 = 1771.65, so 1772 pixels, by 1181 for the 10 cm side.
        const double perUnit = m.captured(3) == QLatin1String("in") ? 1.0 : 1.0 / 2.54;
        canvas.dpi = m.captured(4).toInt();
        // Worked out in floating point: a side past any canvas must not wrap round to a small one.
        const auto side = [&](const QString &length) {
            const double pixels = std::round(length.toDouble() * perUnit * canvas.dpi);
            // The -1 makes the QSize empty, so an oversized side is turned down by the same check
            // below as a side that rounds to 0.
            return pixels <= double(MaxCanvasPixels) ? int(pixels) : -1;
        };
        // The pattern lets @0 through. Without this check both sides would come out as 0 and the
        // user would be told about the size instead of the resolution.
        if (canvas.dpi <= 0) {
            fail(error, QStringLiteral("a resolution of at least 1 dpi"));
            return std::nullopt;
        }
        canvas.size = QSize(side(m.captured(1)), side(m.captured(2)));
    } else {
        fail(error,
            QStringLiteral("WxH in pixels, or a print size such as 6x4in@300 or 15x10cm@300, with ! after it "
                           "to keep it from turning with the photo"));
        return std::nullopt;
    }
    // The product is taken in 64 bits: 999999x999999 passes the pattern and would overflow an int.
    if (canvas.size.isEmpty() || qint64(canvas.size.width()) * canvas.size.height() > MaxCanvasPixels) {
        fail(error, QStringLiteral("a size of at least 1 × 1 and at most 120 megapixels"));
        return std::nullopt;
    }
    return canvas;
}

QString canvasText(const Canvas &canvas)
{
    if (canvas.isPhotoSize())
        return QString();
    const QString fixed = canvas.fixed ? QStringLiteral("!") : QString();
    const QString pixels = QStringLiteral("%1x%2").arg(canvas.size.width()).arg(canvas.size.height());
    if (canvas.dpi <= 0)
        return pixels + fixed;
    // Inches read back to the same pixels: the shortest decimal of each side is that side exactly.
    const auto inches = [&](int side) {
        return QString::number(double(side) / canvas.dpi, 'g', QLocale::FloatingPointShortest);
    };
    // A canvas typed in centimetres comes back in inches: 15x10cm@300 was stored as 1772 × 1181
    // pixels, so its sides are written as about 5.9067 and 3.9367 in.
    return QStringLiteral("%1x%2in@%3")
               .arg(inches(canvas.size.width()), inches(canvas.size.height()))
               .arg(canvas.dpi)
        + fixed;
}

// The result is never a covering placement, as the scale must reach MinScale. The empty text
// placementText() gives for one splits into a single part and ends in the general error, so a
// caller has to handle it first.
std::optional<Placement> parsePlacement(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(','));
    bool ok[3] = {};
    if (parts.size() == 3) {
        Placement p { parts[0].toDouble(&ok[0]), parts[1].toDouble(&ok[1]), parts[2].toDouble(&ok[2]) };
        if (ok[0] && ok[1] && ok[2] && p.scale >= MinScale && p.scale <= MaxScale
            && std::abs(p.x - 0.5) <= 0.5 + MaxCentreOutside
            && std::abs(p.y - 0.5) <= 0.5 + MaxCentreOutside) {
            // Wholly above or below the canvas, whatever the photo's width: nothing of it would
            // show, and the output would be the background alone.
            const double reach = 0.5 + p.scale / 2;
            // At a scale of 0.5 the reach is 0.75, so Y must lie strictly between -0.25 and 1.25;
            // at either end the photo would only touch the canvas's edge. X can't be judged here,
            // because the photo's width depends on its proportions: leavesSomeOnCanvas() does
            // that.
            if (std::abs(p.y - 0.5) < reach)
                return p;
            fail(error,
                QStringLiteral(
                    "a placement that leaves some of the photo on the canvas (at a height of %1, its "
                    "centre's Y between %2 and %3)")
                    .arg(p.scale)
                    .arg(0.5 - reach)
                    .arg(0.5 + reach));
            return std::nullopt;
        }
    }
    fail(error,
        QStringLiteral("S,X,Y: the photo's height as a share of the canvas's, %1 to %2, and its centre as "
                       "shares of the canvas's width and height, -1 to 2")
            .arg(MinScale)
            .arg(MaxScale));
    return std::nullopt;
}

QString placementText(const Placement &placement)
{
    if (placement.covers())
        return QString();
    const auto share
        = [](double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); };
    return QStringLiteral("%1,%2,%3").arg(share(placement.scale), share(placement.x), share(placement.y));
}

bool leavesSomeOnCanvas(QSize photo, QSize canvas, const Placement &placement)
{
    // An empty photo or canvas has an empty footprint, which intersects nothing, so the answer is
    // then false.
    return footprint(photo, canvas, placement).intersects(QRectF(QPointF(0, 0), QSizeF(canvas)));
}

QRectF footprint(QSize photo, QSize canvas, const Placement &placement)
{
    if (photo.isEmpty() || canvas.isEmpty())
        return QRectF();
    if (placement.covers()) {
        // The larger ratio fills both directions. A 4000 × 3000 photo on 1800 × 1200 has ratios
        // 0.45 and 0.4; at 0.45 it is 1800 × 1350, and its top lies at -75, so 75 pixels are cut
        // above and below.
        const double s
            = std::max(double(canvas.width()) / photo.width(), double(canvas.height()) / photo.height());
        const QSizeF size(photo.width() * s, photo.height() * s);
        return QRectF(
            QPointF((canvas.width() - size.width()) / 2, (canvas.height() - size.height()) / 2), size);
    }
    // The scale sets the height and the width follows the photo's proportions. At 0.5 and centred,
    // a 4000 × 3000 photo on 1800 × 1200 measures 800 × 600 with its corner at (500, 300).
    const double h = placement.scale * canvas.height();
    const double w = h * photo.width() / photo.height();
    return QRectF(placement.x * canvas.width() - w / 2, placement.y * canvas.height() - h / 2, w, h);
}

QImage overlaid(const QImage &picture, const QImage &overlay)
{
    QImage out = picture;
    if (overlay.isNull() || out.isNull())
        return out;
    // Null here means that either the colour conversion or the scaling failed; both are reported
    // as a null picture, never as a picture missing its overlay.
    const QImage o = Pixels::scaled(inSpaceOf(overlay, out), out.size());
    if (o.isNull() || !Pixels::paint(out, [&](QPainter &painter) { painter.drawImage(0, 0, o); }))
        return QImage();
    return out;
}

QImage finish(const QImage &background, const QImage &cutout, const QRectF &where, const QImage &overlay)
{
    if (background.isNull())
        return QImage();
    QImage out = Pixels::converted(background, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    // Only the part on the canvas counts. A subject placed wholly beside it is skipped, which also
    // keeps an empty `where` out of the divisions below.
    const QRectF shown = where.intersected(QRectF(out.rect()));
    if (!cutout.isNull() && !shown.isEmpty()) {
        // Scaling mixes neighbouring pixels. With premultiplied alpha the transparent ones add no
        // colour, so the subject's edge gets no fringe from what lies hidden under them.
        const QImage subject = cutout.format() == QImage::Format_ARGB32_Premultiplied
            ? cutout
            : Pixels::converted(cutout, QImage::Format_ARGB32_Premultiplied);
        if (subject.isNull())
            return QImage();
        // Canvas pixels per cutout pixel, taken from the cutout's own size.
        const double sx = where.width() / subject.width(), sy = where.height() / subject.height();
        if (sx < 1.0 && sy < 1.0) {
            // Shrinking: Qt's smooth scale averages every photo pixel, as a print needs; only the
            // part that lands on the canvas is scaled, through a view of the photo's pixels.
            const QRect from = QRectF((shown.left() - where.left()) / sx, (shown.top() - where.top()) / sy,
                shown.width() / sx, shown.height() / sy)
                                   .toAlignedRect()
                                   .intersected(subject.rect());
            // The view copies nothing: it keeps the subject's line length and steps 4 bytes a
            // pixel, so `subject` must outlive it. The clipping to subject.rect() above keeps it
            // inside the buffer, since toAlignedRect() rounds outwards.
            const QImage view(
                subject.constBits() + qsizetype(from.y()) * subject.bytesPerLine() + qsizetype(from.x()) * 4,
                from.width(), from.height(), subject.bytesPerLine(), subject.format());
            // A sliver one pixel wide could round to 0 when shrunk, hence the minimum of 1.
            const QSize size(std::max(1, int(std::lround(from.width() * sx))),
                std::max(1, int(std::lround(from.height() * sy))));
            const QImage part = Pixels::scaled(view, size);
            // Placed by the corner of `from`, not of `shown`, as rounding outwards may have moved
            // it. With `where` starting at -600 and sx 0.75, from.x() is 800 and the part lands at
            // -600 + 600 = 0.
            const QPoint at = QPointF(where.left() + from.x() * sx, where.top() + from.y() * sy).toPoint();
            if (part.isNull() || !Pixels::paint(out, [&](QPainter &painter) { painter.drawImage(at, part); }))
                return QImage();
        } else if (!Pixels::paint(out, [&](QPainter &painter) {
                       // Enlarging, or keeping the size, in at least one direction: the painter
                       // interpolates between pixels and cuts what falls off the canvas.
                       painter.setRenderHint(QPainter::SmoothPixmapTransform);
                       painter.drawImage(where, subject);
                   })) {
            return QImage();
        }
    }
    return overlaid(out, overlay);
}

} // namespace Compose
