// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/imagemetadata.h"

#include <QColorSpace>
#include <QStringList>

namespace ImageMetadata {

// Text is merged key by key: a key `to` already has is overwritten, its other keys stay. Pixels
// and format are left as they are.
void copy(QImage &to, const QImage &from)
{
    to.setDotsPerMeterX(from.dotsPerMeterX());
    to.setDotsPerMeterY(from.dotsPerMeterY());
    to.setDevicePixelRatio(from.devicePixelRatio());
    to.setOffset(from.offset());
    to.setColorSpace(from.colorSpace());
    const QStringList keys = from.textKeys();
    for (const QString &key : keys)
        to.setText(key, from.text(key));
}

} // namespace ImageMetadata
