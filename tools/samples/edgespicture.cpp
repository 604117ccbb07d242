// SPDX-License-Identifier: GPL-3.0-or-later
// data/edges.jpg: hard and clean edges side by side, for the help page and README.

#include "samples.h"

#include "core/base/fit.h"
#include "core/key/edges.h"

#include <QPainter>

namespace Samples {

// Keys the same photo twice with one key colour, so the two halves differ only by mode; a null
// image means either keying failed.
QImage makeEdgesPicture(const QImage &photo, const QImage &scene)
{
    const QImage background = Fit::fillBackground(scene, photo.size());
    const QRgb key = photo.pixel(120, 120);
    Edges::Settings clean;
    clean.mode = Edges::Mode::Clean;
    QImage hard, cleaned;
    if (!Edges::key(photo, background, key, hard, Edges::Settings())
        || !Edges::key(photo, background, key, cleaned, clean))
        return QImage();
    // Must lie inside the photo: it spans x 505 to 654 and y 262 to 377.
    const QRect piece(505, 262, 150, 116);
    const int zoom = 3;
    const int gap = 8;
    // Two enlarged pieces and the gap: 150 * 3 * 2 + 8 = 908 wide, 116 * 3 = 348 high.
    QImage out(piece.width() * zoom * 2 + gap, piece.height() * zoom, QImage::Format_RGB32);
    out.fill(QColor(250, 250, 250));
    QPainter p(&out);
    // Fast scaling repeats pixels as 3 x 3 blocks; smooth scaling would blur the edges being
    // compared.
    p.drawImage(
        0, 0, hard.copy(piece).scaled(piece.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    p.drawImage(piece.width() * zoom + gap, 0,
        cleaned.copy(piece).scaled(piece.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    p.end();
    return out;
}

} // namespace Samples
