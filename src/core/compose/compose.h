// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

/// The finished picture beyond the keyed photo: a canvas of its own size (a print size at the
/// printer's resolution), the keyed subject placed and scaled on it, and an overlay (a frame, a
/// logo) laid over everything. The keying runs on the photo at its own resolution first; all of
/// this comes after it.
namespace Compose {

/// The output's size and the resolution written into the file. A canvas stands or lies as each
/// photo does (orientedLike), unless it is fixed.
struct Canvas {
    QSize size; ///< empty: the photo's own size, the default
    int dpi = 0; ///< dots per inch to write into the file; 0 leaves the photo's own
    bool fixed = false; ///< kept as given, standing or lying, whatever the photo
    bool isPhotoSize() const { return size.isEmpty(); }
    bool operator==(const Canvas &o) const { return size == o.size && dpi == o.dpi && fixed == o.fixed; }
};

/// `canvas` turned to lie as `photo` does: a portrait photo gets the print standing, a landscape
/// (or square) one the print lying. A fixed canvas, the photo's own size and a square canvas stay
/// as they are.
Canvas orientedLike(const Canvas &canvas, QSize photo);

/// "WxH" in pixels, or a print size "WxHin@DPI" / "WxHcm@DPI" (6x4in@300 is 1800 × 1200 at
/// 300 dpi), with "!" after it for a fixed canvas (6x4in@300! lies for every photo); the reason in
/// `error` when the text is none of these.
std::optional<Canvas> parseCanvas(const QString &text, QString *error = nullptr);
/// The text parseCanvas() reads back as `canvas`: WxH in pixels, or with a resolution the print
/// size in inches (6x4in@300), and "!" when fixed; empty for the photo's own size.
QString canvasText(const Canvas &canvas);

/// Where the keyed photo lands on the canvas.
struct Placement {
    /// The photo's height as a share of the canvas's height (0.05 to 4); 0, the default, makes
    /// the photo cover the canvas exactly, its proportions kept and what overhangs cut.
    double scale = 0;
    double x = 0.5; ///< the photo's centre, as a share of the canvas's width...
    double y = 0.5; ///< ...and height; a little outside 0..1 cuts the subject at the edge
    bool covers() const { return scale <= 0; }
    bool operator==(const Placement &o) const { return scale == o.scale && x == o.x && y == o.y; }
};

constexpr double MinScale = 0.05;
constexpr double MaxScale = 4.0;
constexpr double MaxCentreOutside = 1.0; ///< how far beyond the canvas a centre may lie

/// "S,X,Y" for a Placement; the reason in `error` when it is not one.
std::optional<Placement> parsePlacement(const QString &text, QString *error = nullptr);
/// The text parsePlacement() reads back as `placement`; empty for the covering one.
QString placementText(const Placement &placement);

/// The rectangle of the canvas, in its pixels, that the photo of size `photo` covers.
QRectF footprint(QSize photo, QSize canvas, const Placement &placement);

/// Whether any of the photo lands on the canvas; placed wholly beside it, the finished picture
/// would be the background alone.
bool leavesSomeOnCanvas(QSize photo, QSize canvas, const Placement &placement);

/// The canvas: `background` (already fitted to the canvas's size) with `cutout` (the keyed
/// subject with its alpha, straight or premultiplied) smooth-scaled onto `where`, then `overlay`
/// stretched over the whole canvas and blended by its alpha, in the background's colour space.
/// `overlay` may be null. Null when memory runs out.
QImage finish(const QImage &background, const QImage &cutout, const QRectF &where, const QImage &overlay);

/// `picture` with `overlay` stretched over it and blended by its alpha, converted first into the
/// picture's colour space.
QImage overlaid(const QImage &picture, const QImage &overlay);

} // namespace Compose
