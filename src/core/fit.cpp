// SPDX-License-Identifier: GPL-3.0-or-later
#include "fit.h"

namespace Fit {

// Scales backgrounds to an exact size, and pictures to fit a preview box.
QImage stretchBackground(const QImage &background, QSize size)
{
    if (background.isNull() || size.isEmpty())
        return QImage();
    if (background.size() == size)
        return background;
    return background.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QSize previewSize(QSize image, QSize box)
{
    // Small images grow too: 4000 × 3000 in 800 × 800 gives 800 × 600, and 100 × 50 in 400 × 400
    // gives 400 × 200.
    return image.scaled(box, Qt::KeepAspectRatio);
}

QImage previewImage(const QImage &image, QSize box)
{
    if (image.isNull())
        return QImage();
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace Fit
