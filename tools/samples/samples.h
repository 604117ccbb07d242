// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The painters of the bundled sample data, one per picture; main.cpp writes them out.

#include <QImage>

namespace Samples {

QImage makeGreenPortrait(); ///< data/1green.JPG, 1600 x 1200
QImage makeBluePlant(); ///< data/blue1.JPG, 1200 x 1600
QImage makeBeach(); ///< data/Bkg/beach.jpg, 2000 x 1333
QImage makeCity(); ///< data/Bkg/city.JPG, 1080 x 1920
QImage makeForest(); ///< data/Bkg/forest.png, 1200 x 1200
QImage makeSunset(); ///< data/Bkg/sunset.jpg, 2400 x 1000
QImage makeIcon(int px); ///< the icon, px x px with alpha
QImage makeLogo(); ///< resources/w_logo.png, 76 x 51 with alpha

/// The portrait keyed over the sunset, the way the window does it, once with hard edges and once
/// with clean ones: a piece of the hair's outline from each, enlarged three times, side by side.
/// Made from the files as written and read back, so it shows what a user of the samples sees.
/// Null when the keying refuses them.
QImage makeEdgesPicture(const QImage &photo, const QImage &scene);

} // namespace Samples
