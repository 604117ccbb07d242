// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the landscapes share: ridges of hills, clouds and conifers.

#include "paint.h"

#include <cmath>
#include <vector>

namespace Samples {

/// A hill or mountain outline: a few sines of random phase.
class Ridge
{
public:
    // Each octave has 2.1 times the frequency and 0.48 times the weight of the one before; jitter
    // touches only the stored frequency and does not build up. wavelength must not be zero.
    Ridge(Rng &rng, double baseY, double amplitude, double wavelength, int octaves)
        : m_base(baseY)
        , m_amp(amplitude)
    {
        double f = 2 * kPi / wavelength;
        double a = 1.0;
        double total = 0;
        for (int i = 0; i < octaves; ++i) {
            const double phase = rng.range(0, 2 * kPi);
            const double jitter = rng.range(0.8, 1.25);
            m_freq.push_back(f * jitter);
            m_phase.push_back(phase);
            m_weight.push_back(a);
            total += a;
            f *= 2.1;
            a *= 0.48;
        }
        // With the weights summing to 1, the outline stays within baseY plus or minus amplitude.
        // Three octaves give about 0.58, 0.28 and 0.13.
        for (double &w : m_weight)
            w /= total;
    }
    double at(double x) const
    {
        double s = 0;
        for (size_t i = 0; i < m_freq.size(); ++i)
            s += m_weight[i] * std::sin(x * m_freq[i] + m_phase[i]);
        // Subtracted because y grows downwards, so a positive sum makes a peak.
        return m_base - m_amp * s;
    }
    QPainterPath path(double width, double bottom) const
    {
        QPainterPath path;
        path.moveTo(-10, bottom);
        // Samples every 3 pixels and starts 10 outside the picture, which keeps the vertical sides
        // out of view.
        for (double x = -10; x <= width + 10; x += 3)
            path.lineTo(x, at(x));
        path.lineTo(width + 10, bottom);
        path.closeSubpath();
        return path;
    }

private:
    double m_base, m_amp;
    std::vector<double> m_freq, m_phase, m_weight;
};

void cloud(QPainter &p, Rng &rng, QPointF centre, double width, const QColor &colour);
void conifer(QPainter &p, Rng &rng, double x, double base, double h, const QColor &colour);

} // namespace Samples
