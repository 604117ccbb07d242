// SPDX-License-Identifier: GPL-3.0-or-later
// The batch tool's work done the way an OpenCV user would: decode both photos, mask the
// foreground with the same green-key rule in whole-image operations, paste, encode at the same
// JPEG quality. A peer to time against, not part of the program.
//   opencv_key FOREGROUND BACKGROUND RRGGBB OUTPUT
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5)
        return std::fprintf(stderr, "usage: opencv_key FG BG RRGGBB OUT\n"), 2;
    cv::Mat fg = cv::imread(argv[1], cv::IMREAD_COLOR), bg = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (fg.empty() || bg.empty())
        return std::fprintf(stderr, "cannot read the photos\n"), 1;
    if (bg.size() != fg.size())
        cv::resize(bg, bg, fg.size());
    const long key = std::strtol(argv[3], nullptr, 16);
    const float kr = std::max(1L, key >> 16 & 255), kg = std::max(1L, key >> 8 & 255), kb = std::max(1L, key & 255);
    cv::Mat f, c[3]; // zero channels count as 1, as in the program
    fg.convertTo(f, CV_32FC3);
    cv::split(cv::max(f, 1.0f), c); // B, G, R
    const cv::Mat q1 = c[1] / c[0], q2 = c[1] / c[2], sum = c[0] + c[1] + c[2];
    const cv::Mat near = (cv::abs(c[2] - kr) < 90) & (cv::abs(c[1] - kg) < 90) & (cv::abs(c[0] - kb) < 90);
    const cv::Mat ratios = ((q1 >= 1.16) & (q2 >= 1.29)) | ((q2 >= 1.16) & (q1 >= 1.29));
    const cv::Mat dark = (c[1] > c[0]) & (cv::abs(c[1] - c[2]) > 15) & (cv::abs(c[1] - c[0]) > 15);
    bg.copyTo(fg, near & ratios & ((sum > 100) | dark));
    return cv::imwrite(argv[4], fg, {cv::IMWRITE_JPEG_QUALITY, 75}) ? 0 : 1;
}
