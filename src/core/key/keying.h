// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QPoint>
#include <QRgb>

#include <vector>

/// The colour-key rule: which foreground pixels belong to the green or blue backdrop.
///
/// A pixel is either replaced whole by the background pixel at the same place or left alone;
/// there is no mask, no blending. The rule has fixed constants (90, 1.16, 1.29, 100, 15) and its
/// results are bit-exact with a per-pixel reference that computes quotients in single precision
/// and compares them, widened to double, against 1.16 and 1.29.
namespace Keying {

enum class KeyClass { Green, Blue, Neither };

/// What is known of the backdrop to key out: what every keyer is given.
struct Backdrop {
    /// The key colours, one a key point. The rule replaces a pixel that passes for any of them;
    /// the soft keyer takes the first green or blue one for the kind of backdrop and keys on
    /// those of its kind.
    std::vector<QRgb> keys;
    /// Pixels known to be backdrop (where key points were taken), when known: for the soft
    /// keyer, each seeds the plate there, however small the part of the backdrop it lies in.
    std::vector<QPoint> seeds;
    /// For the soft keyer: a frame of the empty backdrop, the photo's size, 32-bit; null to
    /// estimate the backdrop.
    QImage cleanPlate;

    Backdrop() = default;
    Backdrop(QRgb key) // NOLINT(google-explicit-constructor): one key colour is the common case
        : keys { key }
    {
    }
    bool operator==(const Backdrop &o) const
    {
        return keys == o.keys && seeds == o.seeds && cleanPlate.cacheKey() == o.cleanPlate.cacheKey();
    }
    bool operator!=(const Backdrop &o) const { return !(*this == o); }
};

/// Green when green is strictly the largest channel of the key, blue when blue is; else neither.
/// Zero channels count as 1.
KeyClass classify(QRgb key);

/// Keys one scanline: dst[x] = bkg[x] | alphaOr for every x where src[x] is backdrop, else
/// dst[x] = src[x]. dst may equal src (in place), or bkg, but must not otherwise overlap them.
/// alphaOr is 0xff000000 when the destination image has no alpha channel (as QImage::setPixel on
/// an RGB32 image forces it), else 0.
void keyRow(const QRgb *src, const QRgb *bkg, QRgb *dst, int width, QRgb key, QRgb alphaOr);

/// keyRow that also marks what it replaces: matte[x] = 1 where src[x] is backdrop, else 0.
/// With dst null only the matte is written and bkg is not read.
void markRow(const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width, QRgb key, QRgb alphaOr);

/// Keys a whole image. src and bkg must be 32-bit (RGB32 or ARGB32) and of equal size; dst is
/// (re)allocated to src's size and format unless it already has them, and may be src itself.
/// threads <= 0 uses every core. The result does not depend on the number of threads.
/// Returns false (and changes nothing) when the sizes differ or a format is not 32-bit.
/// ARGB32_Premultiplied is keyed as raw 32-bit values, as QImage::pixel reports them.
///
/// dst's buffer is written where it is only when nothing else shares it. If dst (or, in place,
/// the image) shares its data with another QImage or QPixmap, the result goes into a newly
/// allocated buffer instead: the other holder keeps the old pixels, but each such call costs a
/// whole new image. So to reuse a destination buffer, drop other references to it first.
/// A key of neither class, or an empty image, leaves the pixels alone and makes dst a shared
/// copy of src; nothing is read from bkg then.
bool keyImage(const QImage &src, const QImage &bkg, QRgb key, QImage &dst, int threads = 0);

/// keyImage for several key colours: a pixel is replaced when it passes the rule for any of
/// them. One colour keys exactly as keyImage does; keys of neither class replace nothing.
bool keyImage(
    const QImage &src, const QImage &bkg, const std::vector<QRgb> &keys, QImage &dst, int threads = 0);

/// markRow for several key colours: matte[x] = 1 where src[x] passes the rule for any of them.
void markRow(const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width,
    const std::vector<QRgb> &keys, QRgb alphaOr);

/// The first key colour of a class, or one of neither class when there is none (then nothing
/// is keyed): the class a keying of several colours despills and softens for.
QRgb firstKey(const std::vector<QRgb> &keys);

/// True for the formats the keyers work on: RGB32, ARGB32 and ARGB32_Premultiplied.
bool is32Bit(QImage::Format format);

/// How every keyer's call begins (keyImage's contract): Refused when the sizes differ or a
/// format is not 32-bit (nothing changed); Done for an empty image or a key of neither class,
/// dst then a shared copy of src; else Key, to go on keying.
enum class Start { Refused, Done, Key };
Start start(const QImage &src, const QImage &bkg, QRgb key, QImage &dst);

/// A new image of src's size, format and metadata (resolution, colour space, text), pixels
/// undefined: what a keyed copy of src is written into. Null when memory runs out.
QImage blankLike(const QImage &src);

/// Where a keying writes its result, the one rule every keyer follows: into src itself when dst
/// is src and nobody else holds its pixels (in place); into dst when it already has src's size
/// and format, nobody else holds it and it is not the background being read; otherwise into a
/// buffer of its own (every pixel is written anyway, so detaching a shared dst would only copy
/// pixels about to be overwritten), which takes dst's place once done() is called.
class Output
{
public:
    Output(const QImage &src, const QImage &bkg, QImage &dst);
    /// No memory for a buffer of its own: nothing may be keyed.
    bool isNull() const { return image().isNull(); }
    /// Whether image() is src itself, each pixel read before it is written.
    bool inPlace() const { return m_inPlace; }
    QImage &image() { return m_own ? m_fresh : m_dst; }
    const QImage &image() const { return m_own ? m_fresh : m_dst; }
    /// The keying is written: dst holds it.
    void done();

private:
    QImage &m_dst;
    QImage m_fresh;
    bool m_inPlace = false, m_own = false;
};

/// In-place form of keyImage.
bool keyInPlace(QImage &image, const QImage &bkg, QRgb key, int threads = 0);

/// The name of the kernel in use ("avx2" or "sse2" on x86-64, chosen for this processor), for
/// benchmarks and logs.
const char *kernelName();

/// Every kernel built into this program, fastest first; the last is the portable one, which runs
/// on any processor. selectKernel() says which of them this processor can run.
std::vector<const char *> kernelNames();

/// Forces the kernel named as kernelName() reports it, or "best" for the automatic choice; for
/// tests and benchmarks that compare kernels. Returns false if this processor can't run it.
bool selectKernel(const char *name);

} // namespace Keying
