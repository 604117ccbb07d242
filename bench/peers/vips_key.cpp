// SPDX-License-Identifier: GPL-3.0-or-later
// The batch tool's work done the way a libvips user would: both photos opened for sequential
// access, the key rule written as a pipeline of libvips operations ending in ifthenelse with the
// background, and jpegsave pulling strips through it on libvips' own threads, so decode, key and
// encode overlap and no whole picture is held. A peer to time against, not part of the program.
//   vips_key FOREGROUND BACKGROUND RRGGBB OUTPUT [QUALITY]   (quality 90 when left out)
//
// How close to the rule it is: it chooses the same pixels, bit for bit (checked against the rule
// on every 24-bit colour for several green and blue keys). Every step is exact in single
// precision on 8-bit values (a zero channel counted as 1, differences, sums), and the two
// quotients are the same float divisions. The rule compares them, widened to double, with 1.16
// and 1.29; here the constants are the smallest floats at or above those, which picks the same
// quotients whether libvips compares in float or in double (1.16f is below 1.16, and 29/25
// rounds to it, so comparing with 1.16f would not). The encoder is told to subsample chroma
// 4:2:0, as vellumo-key and cjpeg do; libvips' own choice at quality 90 and up is 4:4:4, which is
// more work. A background of another size is stretched by nearest neighbour, as the OpenCV peer
// does, not fitted as vellumo-key fits it; the bench photos are the same size.
#include <vips/vips8>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using vips::VImage;

namespace {

// The smallest float at or above d: a float q is >= d exactly when q >= this.
double floatAtLeast(double d)
{
    float f = static_cast<float>(d);
    if (static_cast<double>(f) < d)
        f = std::nextafter(f, INFINITY);
    return f;
}

VImage openSequential(const char *path)
{
    VImage image = VImage::new_from_file(path, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    if (image.bands() == 4)
        image = image.extract_band(0, VImage::option()->set("n", 3));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (VIPS_INIT(argv[0]))
        vips_error_exit(nullptr);
    if (argc != 5 && argc != 6)
        return std::fprintf(stderr, "usage: vips_key FG BG RRGGBB OUT [QUALITY]\n"), 2;
    const int quality = argc == 6 ? std::atoi(argv[5]) : 90;
    try {
        const VImage fg = openSequential(argv[1]);
        VImage bg = openSequential(argv[2]);
        if (bg.width() != fg.width() || bg.height() != fg.height())
            bg = bg.resize(double(fg.width()) / bg.width(),
                VImage::option()
                    ->set("vscale", double(fg.height()) / bg.height())
                    ->set("kernel", VIPS_KERNEL_NEAREST));

        const long key = std::strtol(argv[3], nullptr, 16);
        const auto one = [](long v) { return v == 0 ? 1.0 : double(v); }; // no division by zero
        const double kr = one(key >> 16 & 255), kg = one(key >> 8 & 255), kb = one(key & 255);
        const bool green = kg > kb && kg > kr, blue = kb > kg && kb > kr;

        VImage out = fg; // a key of neither colour replaces nothing
        if (green || blue) {
            const VImage c = (fg + ((fg == 0) & 1)).cast(VIPS_FORMAT_FLOAT); // zero counts as 1
            const VImage r = c[0], g = c[1], b = c[2];
            const VImage window
                = ((c - std::vector<double> { kr, kg, kb }).abs() < 90).bandbool(VIPS_OPERATION_BOOLEAN_AND);
            const VImage hi = green ? g : b, lo = green ? b : g, q1 = hi / lo, q2 = hi / r;
            const double low = floatAtLeast(1.16), high = floatAtLeast(1.29);
            const VImage ratios = ((q1 >= low) & (q2 >= high)) | ((q2 >= low) & (q1 >= high));
            const VImage lit = (r + g + b) > 100;
            const VImage deepGreen = (g > b) & ((g - r).abs() > 15) & ((g - b).abs() > 15);
            const VImage deepBlue = (b > g) & ((b - r).abs() > 15) & ((b - g).abs() > 15);
            out = (window & ratios & (lit | deepGreen | deepBlue)).ifthenelse(bg, fg);
        }
        out.jpegsave(
            argv[4], VImage::option()->set("Q", quality)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    } catch (const vips::VError &error) {
        std::fprintf(stderr, "vips_key: %s\n", error.what());
        return 1;
    }
    vips_shutdown();
    return 0;
}
