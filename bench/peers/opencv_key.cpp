// SPDX-License-Identifier: GPL-3.0-or-later
// The batch tool's work done the way an OpenCV user would: decode both photos, replace every
// backdrop pixel by the same key rule on all cores (Mat::forEach), encode at the same JPEG
// quality. A peer to time against, not part of the program.
//   opencv_key FOREGROUND BACKGROUND RRGGBB OUTPUT [QUALITY]   (quality 90 when left out)
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6)
        return std::fprintf(stderr, "usage: opencv_key FG BG RRGGBB OUT [QUALITY]\n"), 2;
    const int quality = argc == 6 ? std::atoi(argv[5]) : 90;
    cv::Mat fg = cv::imread(argv[1], cv::IMREAD_COLOR), bg = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (fg.empty() || bg.empty())
        return std::fprintf(stderr, "cannot read the photos\n"), 1;
    if (bg.size() != fg.size())
        cv::resize(bg, bg, fg.size(), 0, 0, cv::INTER_NEAREST);
    const long key = std::strtol(argv[3], nullptr, 16);
    const auto one = [](long v) { return v == 0 ? 1.0f : float(v); }; // no division by zero
    const float kr = one(key >> 16 & 255), kg = one(key >> 8 & 255), kb = one(key & 255);
    const bool green = kg > kb && kg > kr, blue = kb > kg && kb > kr;
    fg.forEach<cv::Vec3b>([&](cv::Vec3b &p, const int at[2]) {
        const float b = one(p[0]), g = one(p[1]), r = one(p[2]), hi = green ? g : b, lo = green ? b : g;
        const double q1 = green || blue ? hi / lo : 1.1f, q2 = green || blue ? hi / r : 1.1f;
        const bool backdrop = std::fabs(kr - r) < 90 && std::fabs(kg - g) < 90 && std::fabs(kb - b) < 90
            && ((q1 >= 1.16 && q2 >= 1.29) || (q2 >= 1.16 && q1 >= 1.29))
            && (r + g + b > 100 || (g > b && std::fabs(g - r) > 15 && std::fabs(g - b) > 15)
                || (b > g && std::fabs(b - r) > 15 && std::fabs(b - g) > 15));
        if (backdrop)
            p = bg.at<cv::Vec3b>(at[0], at[1]);
    });
    return cv::imwrite(argv[4], fg, { cv::IMWRITE_JPEG_QUALITY, quality }) ? 0 : 1;
}
