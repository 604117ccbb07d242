// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The colour-key rule written out one pixel at a time, as plainly as it can be put, with no
// attempt at speed. The engine in src/core/key/keying.cpp must agree with it bit for bit.

#include <QImage>
#include <QRgb>

#include <cmath>

namespace ReferenceKey {

// A zero channel counts as 1, so no quotient divides by zero.
inline float channel(int value)
{
    return value == 0 ? 1.0f : static_cast<float>(value);
}

inline bool isBackdrop(QRgb key, QRgb pixel)
{
    const float kr = channel(qRed(key));
    const float kg = channel(qGreen(key));
    const float kb = channel(qBlue(key));
    const bool greenKey = kg > kb && kg > kr;
    const bool blueKey = kb > kg && kb > kr;

    const float pr = channel(qRed(pixel));
    const float pg = channel(qGreen(pixel));
    const float pb = channel(qBlue(pixel));

    float q1;
    float q2;
    if (greenKey) {
        q1 = pg / pb;
        q2 = pg / pr;
    } else if (blueKey) {
        q1 = pb / pg;
        q2 = pb / pr;
    } else {
        q1 = 1.1f;
        q2 = 1.1f;
    }

    if (!(std::fabs(kr - pr) < 90.0f && std::fabs(kg - pg) < 90.0f && std::fabs(kb - pb) < 90.0f))
        return false;

    const double d1 = static_cast<double>(q1);
    const double d2 = static_cast<double>(q2);
    if (!((d1 >= 1.16 && d2 >= 1.29) || (d2 >= 1.16 && d1 >= 1.29)))
        return false;

    const float sum = pr + pg + pb;
    if (sum > 100.0f)
        return true;

    if (pg > pb)
        return std::fabs(pg - pr) > 15.0f && std::fabs(pg - pb) > 15.0f;
    if (pb > pg)
        return std::fabs(pb - pr) > 15.0f && std::fabs(pb - pg) > 15.0f;
    return false;
}

inline void referenceMaskOut(QImage &image, const QImage &bkg, QRgb key)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isBackdrop(key, image.pixel(x, y)))
                image.setPixel(x, y, bkg.pixel(x, y));
        }
    }
}

} // namespace ReferenceKey

using ReferenceKey::referenceMaskOut;
