// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/keyview.h"

#include "core/base/fit.h"
#include "core/base/pixels.h"

namespace KeyView {

Keying::Backdrop PreviewCopy::scaled(const Keying::Backdrop &key) const
{
    Keying::Backdrop out = key;
    const QSize size = m_photo.size();
    if (m_photoSize.isEmpty() || size.isEmpty())
        return out;
    for (QPoint &p : out.seeds)
        p = QPoint(int(qint64(p.x()) * size.width() / m_photoSize.width()),
            int(qint64(p.y()) * size.height() / m_photoSize.height()));
    if (!key.cleanPlate.isNull()) {
        // Scaled once for all the steps of a slider, as the photo is.
        if (key.cleanPlate.cacheKey() != m_plateKey || m_plate.size() != size) {
            m_plateKey = key.cleanPlate.cacheKey();
            m_plate = key.cleanPlate.size() == m_photoSize
                ? Pixels::converted(Pixels::scaled(key.cleanPlate, size), QImage::Format_RGB32)
                : key.cleanPlate; // of another size: refused as the whole photo's would be
        }
        out.cleanPlate = m_plate;
    }
    return out;
}

QImage PreviewCopy::composite(const Keyer &keyer, const Keying::Backdrop &key, int threads) const
{
    QImage out;
    return keyer.key(m_photo, m_background, scaled(key), out, threads) ? out : QImage();
}

QImage PreviewCopy::matte(const Keyer &keyer, const Keying::Backdrop &key, int threads) const
{
    return keyer.matte(m_photo, scaled(key), threads);
}

void PreviewCopy::take(const QImage &photo, const QImage &background, QSize box)
{
    if (!isNull() && photo.cacheKey() == m_photoKey && background.cacheKey() == m_backgroundKey
        && box == m_box)
        return;
    m_photoKey = photo.cacheKey();
    m_backgroundKey = background.cacheKey();
    m_box = box;
    m_photoSize = photo.size();
    // Scaled to one size (the photo's preview size) and kept in the photo's 32-bit format, as the
    // keyers want.
    const QSize size = Fit::previewSize(photo.size(), box);
    m_photo = Pixels::converted(Pixels::scaled(photo, size), photo.format());
    m_background = Pixels::converted(Pixels::scaled(background, size), background.format());
    m_background.setColorSpace(background.colorSpace());
}

} // namespace KeyView
