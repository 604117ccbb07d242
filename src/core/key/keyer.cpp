// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/keyer.h"

#include "core/key/cutout.h"

// Sends each request to the soft keyer or the key-colour rule, as isSoft() decides. The soft keyer
// receives the whole backdrop, the rule only its key colours and the edge settings. No call
// changes the keyer, and failure comes back as false or a null image.
bool Keyer::key(
    const QImage &src, const QImage &bkg, const Keying::Backdrop &backdrop, QImage &dst, int threads) const
{
    if (isSoft())
        return Soft::key(src, bkg, backdrop, dst, soft, threads);
    return Edges::key(src, bkg, backdrop.keys, dst, edges, threads);
}

QImage Keyer::cutout(const QImage &src, const Keying::Backdrop &backdrop, int threads) const
{
    if (isSoft())
        return Soft::cutout(src, backdrop, soft, threads);
    return Cutout::rule(src, backdrop.keys, edges, threads);
}

QImage Keyer::subject(const QImage &src, const Keying::Backdrop &backdrop, int threads) const
{
    if (isSoft())
        return Soft::cutout(src, backdrop, soft, threads);
    return Cutout::rulePremultiplied(src, backdrop.keys, edges, threads);
}

QImage Keyer::matte(const QImage &src, const Keying::Backdrop &backdrop, int threads) const
{
    if (isSoft()) {
        // Grey levels invert as 255 − v, so a backdrop share of 200 becomes a subject coverage of
        // 55.
        QImage matte = Soft::matte(src, backdrop, soft, threads);
        if (!matte.isNull())
            matte.invertPixels(); // the keyer's share of backdrop, turned into the subject's coverage
        return matte;
    }
    // Taking the matte from the cutout keeps the two in step: with clean edges, 3 replaced pixels
    // of the 9 around give 255 · 6/9 = 170.
    const QImage cut = Cutout::rule(src, backdrop.keys, edges, threads);
    if (cut.isNull())
        return QImage();
    QImage grey(cut.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return QImage();
    for (int y = 0; y < cut.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(cut.constScanLine(y));
        uchar *out = grey.scanLine(y);
        for (int x = 0; x < cut.width(); ++x)
            out[x] = uchar(qAlpha(in[x]));
    }
    return grey;
}
