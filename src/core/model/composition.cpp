// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/composition.h"

#include "core/base/pixels.h"
#include "core/files/messages.h"
#include "core/key/softkey.h"
#include "core/model/jpegstream.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

// ---- the fitted background -----------------------------------------------------------------

FittedBackground::FittedBackground(Fit::Mode mode)
    : m_mode(mode)
{
}

// The prefitted picture goes into the photo slot unchecked, as to() compares its size and colour
// space before use and fits again on a mismatch. A null one just means that the first request does
// the work. The canvas slot is emptied because it was made from the old source.
void FittedBackground::setSource(const QImage &source, const QImage &prefitted)
{
    std::lock_guard lock(m_mutex);
    m_source = source;
    m_fitted[int(For::Photo)] = prefitted;
    m_fitted[int(For::Canvas)] = QImage();
}

void FittedBackground::setMode(Fit::Mode mode)
{
    if (mode == m_mode)
        return;
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    for (QImage &fitted : m_fitted)
        fitted = QImage(); // made the other way
}

// Photo and canvas requests have a slot each, so switching between them does not push the other's
// picture out. When two workers miss at once both fit, the later one keeps the slot, and each
// still returns the picture it made itself. A null result is never taken as a hit, so it is tried
// again.
QImage FittedBackground::to(QSize size, const QColorSpace &space, For use)
{
    QImage &kept = m_fitted[int(use)];
    {
        std::lock_guard lock(m_mutex);
        if (!kept.isNull() && kept.size() == size && Fit::sameColourSpace(kept.colorSpace(), space))
            return kept;
    }
    // Fitted outside the lock: workers with photos of another size need not wait for this one.
    QImage fitted = Fit::backgroundFor(m_source, size, space, m_mode);
    std::lock_guard lock(m_mutex);
    kept = fitted;
    return fitted;
}

// ---- the composition -----------------------------------------------------------------------

Composition::Composition(std::shared_ptr<FittedBackground> background)
    : m_fittedBackground(background ? std::move(background) : std::make_shared<FittedBackground>())
{
    m_settings.fit = m_fittedBackground->mode();
}

Composition::~Composition()
{
    // The prepared background's thread reads m_backgroundReader.
    if (m_prepared.valid())
        m_prepared.wait();
}

// The fitted background may be shared with other compositions, and a new fit mode then applies to
// them too. m_background is left as it was until fit() runs.
void Composition::setSettings(const Settings &settings)
{
    m_settings = settings;
    m_fittedBackground->setMode(settings.fit);
}

bool Composition::readForeground()
{
    if (!m_decodes.takeClicked(m_foregroundCache))
        m_decodes.take(m_foregroundPath, m_foregroundCache);
    const Photo::Loaded loaded = m_foregroundCache.load(m_foregroundPath);
    m_decodedPath = m_foregroundPath;
    m_foreground = loaded.image;
    // Copies of a QImage share their cache key, so when the cache hands back the very picture the
    // subject was cut from, the subject outlives the reload.
    if (m_foreground.cacheKey() != m_subjectOf)
        m_subject = QImage(); // cut from another picture
    m_foregroundError = loaded.reason;
    m_keyInPlace = false; // the cache holds the picture too, for the next reload
    return loaded.ok();
}

void Composition::reload(int angle)
{
    readForeground();
    if (angle != 0 && !m_foreground.isNull()) {
        QTransform transform;
        transform.rotate(angle, Qt::ZAxis);
        m_foreground = Photo::to32Bit(m_foreground.transformed(transform, Qt::FastTransformation));
        m_subject = QImage();
    }
    // Fitted last, since a quarter turn swaps the sides: a 6000 × 4000 photo then needs a 4000 ×
    // 6000 background, and canKey() refuses unequal sizes.
    fit();
}

void Composition::dropForeground()
{
    forgetMade();
    m_subject = QImage();
    m_foreground = QImage();
    m_foregroundCache.clear();
    m_decodedPath.clear();
}

// The picture does not come from the foreground cache, so no copy is kept there for another press.
// That is why m_keyInPlace is set: keyWith() may then overwrite the photo or let it go.
void Composition::adoptForeground(const QString &path, QImage image)
{
    forgetMade();
    m_subject = QImage();
    m_foregroundPath = path;
    m_decodedPath.clear();
    m_foreground = std::move(image);
    m_foregroundError.clear();
    m_keyInPlace = true;
}

bool Composition::setBackground(const QString &path)
{
    m_backgroundPath = path;
    if (m_prepared.valid()) {
        // get() waits for the worker and empties the future, so a prepared result serves one call
        // at most. If it was for another path it is dropped, and by then m_backgroundReader is
        // free for the load below. Callers need fit() or reload() afterwards to bring the new
        // source into m_background.
        Prepared prepared = m_prepared.get();
        if (path == m_preparedPath) {
            m_backgroundError = prepared.loaded.reason;
            m_fittedBackground->setSource(prepared.loaded.image, prepared.fitted);
            return prepared.loaded.ok();
        }
    }
    const Photo::Loaded loaded = m_backgroundReader.load(path);
    m_backgroundError = loaded.reason;
    m_fittedBackground->setSource(loaded.image);
    return loaded.ok();
}

void Composition::prepareBackground(const QString &path, QSize size)
{
    if (!size.isValid())
        size = Photo::uprightSize(m_foregroundPath);
    // An earlier preparation still uses m_backgroundReader, so only one may run at a time.
    // m_preparedPath must change together with the future, as setBackground() matches the result
    // by it.
    if (m_prepared.valid())
        m_prepared.wait();
    m_preparedPath = path;
    // Read through the background's own cache, so choosing it later decodes nothing; nothing
    // else touches that cache until the result is collected.
    m_prepared = std::async(std::launch::async, [this, path, size, mode = m_fittedBackground->mode()] {
        Prepared prepared { m_backgroundReader.load(path), QImage() };
        prepared.fitted = Fit::fitBackground(prepared.loaded.image, size, mode);
        return prepared;
    });
}

void Composition::fit()
{
    m_background = m_fittedBackground->to(m_foreground.size(), m_foreground.colorSpace());
}

// Returns an empty string on success, else the reason. A failed read returns before anything is
// changed, so the old overlay and its setting stay together; an empty path removes both.
QString Composition::readOverlay(const QString &path)
{
    QImage picture;
    if (!path.isEmpty()) {
        const Photo::Loaded loaded = Photo::load(path);
        if (!loaded.ok())
            return loaded.reason;
        picture = loaded.image;
    }
    Settings settings = m_settings;
    settings.overlay = path;
    setSettings(settings);
    m_overlay = picture;
    return QString();
}

QString Composition::readPlateFile(const QString &path, QImage &plate, bool *systemShort)
{
    // A photo's size: a JPEG in parts at once.
    const Photo::Loaded loaded
        = JpegStream::load(path, int(std::max(1u, std::thread::hardware_concurrency())));
    // Set before the failure check, so the caller learns of it along with the reason for a failed
    // load.
    if (systemShort)
        *systemShort = loaded.systemShort;
    if (!loaded.ok())
        return loaded.reason;
    plate = Pixels::converted(loaded.image, QImage::Format_RGB32);
    return plate.isNull() ? Messages::notEnoughMemory() : QString();
}

QString Composition::readCleanPlate(const QString &path)
{
    QImage picture;
    if (!path.isEmpty()) {
        QString reason = readPlateFile(path, picture);
        if (!reason.isEmpty())
            return reason;
    }
    // Reached only once the plate has been read and converted, so the path in the settings and the
    // picture in m_cleanPlate change together or not at all.
    Settings settings = m_settings;
    settings.plate = path;
    setSettings(settings);
    m_cleanPlate = picture;
    return QString();
}

void Composition::setPress(const std::optional<QPoint> &press)
{
    m_press = press;
    // Without a press there is no key, and dropping the subject makes finished() place the unkeyed
    // photo on the canvas again. A new press leaves the old key in place until keyWith() replaces
    // it.
    if (!press) {
        m_key.reset();
        m_subject = QImage();
    }
}

Compose::Canvas Composition::canvas() const
{
    // Once a photo of its own has gone into its subject, the subject has its size.
    const QSize photo = m_foreground.isNull() ? m_subject.size() : m_foreground.size();
    return Compose::orientedLike(m_settings.canvas, photo);
}

Compose::Placement Composition::placement() const
{
    if (m_settings.canvas.isPhotoSize())
        return m_settings.placement;
    // On a canvas of its own size each photo can have its own placement, stored by path; the
    // settings' placement stands in for photos without one.
    return m_placements.value(m_foregroundPath, m_settings.placement);
}

QRectF Composition::footprint() const
{
    const QSize photo = m_foreground.isNull() ? m_subject.size() : m_foreground.size();
    const QSize size = canvas().isPhotoSize() ? photo : canvas().size;
    return Compose::footprint(photo, size, placement());
}

void Composition::setPlacement(const Compose::Placement &placement)
{
    // A covering placement is not stored but removes the photo's entry, so placement() falls back
    // to the settings' one.
    if (placement.covers())
        m_placements.remove(m_foregroundPath);
    else
        m_placements.insert(m_foregroundPath, placement);
}

// Gives nothing outside the picture, and so for any position when there is no photo. After
// keyWith() has keyed at the photo's own size, m_foreground holds the result, so the colour comes
// from the keyed picture until the photo is read again.
std::optional<QRgb> Composition::colourAt(QPoint pixel) const
{
    if (!m_foreground.rect().contains(pixel))
        return std::nullopt;
    return m_foreground.pixel(pixel);
}

bool Composition::canKey() const
{
    return !m_foreground.isNull() && !m_background.isNull() && m_background.size() == m_foreground.size();
}

QString Composition::cleanPlateProblem() const
{
    if (!m_settings.keyer.isSoft() || m_foreground.isNull())
        return QString();
    return Soft::cleanPlateProblem(m_foreground, m_cleanPlate);
}

Keying::Backdrop Composition::backdropFor(const Keying::Backdrop &key) const
{
    Keying::Backdrop backdrop = key;
    // A plate that comes with the key wins over the one read by readCleanPlate().
    if (m_settings.keyer.isSoft() && backdrop.cleanPlate.isNull())
        backdrop.cleanPlate = m_cleanPlate;
    return backdrop;
}

Composition::Keyed Composition::keyWith(const Keying::Backdrop &given, int threads)
{
    // Kept before the checks, so preview() has the key to work with even when this keying fails.
    m_key = given;
    if (!cleanPlateProblem().isEmpty())
        return Keyed::NoPlate;
    const Keying::Backdrop key = backdropFor(given);
    // What was made last may share the keying buffer, which is written where it is when nobody
    // else holds it.
    forgetMade();
    m_subject = QImage();
    // Tested before canKey(), as cutting out a subject needs no photo-sized background.
    if (onCanvas()) {
        // Premultiplied, as the canvas is painted.
        m_subject = m_settings.keyer.subject(m_foreground, key, threads);
        if (m_subject.isNull())
            return Keyed::NoMemory;
        m_subjectOf = m_foreground.cacheKey();
        // The photo's pixels live on in the subject; the photo-sized background is never made,
        // only the canvas-sized one.
        if (m_keyInPlace)
            m_foreground = QImage();
        return Keyed::Done;
    }
    if (!canKey())
        return Keyed::NoBackground;
    if (m_keyInPlace)
        return m_settings.keyer.key(m_foreground, m_background, key, m_foreground, threads) ? Keyed::Done
                                                                                            : Keyed::NoMemory;
    // The decoded photo stays in the cache for the next press; the keyed copy goes into a buffer
    // kept from press to press, written where it is when nobody else holds it.
    if (!m_settings.keyer.key(m_foreground, m_background, key, m_keyed, threads)) {
        m_keyed = QImage();
        return Keyed::NoMemory;
    }
    // Both now share one buffer. Reading the photo again puts the unkeyed picture back into
    // m_foreground, which leaves m_keyed alone with the buffer, ready to be overwritten by the
    // next press, unless a caller still holds the picture.
    m_foreground = m_keyed;
    return Keyed::Done;
}

bool Composition::keyInPlace(QImage &image, const Keying::Backdrop &key, int threads) const
{
    return m_settings.keyer.key(image, m_background, backdropFor(key), image, threads);
}

QImage Composition::cutout(const Keying::Backdrop &key, int threads) const
{
    if (!cleanPlateProblem().isEmpty())
        return QImage();
    return m_settings.keyer.cutout(m_foreground, backdropFor(key), threads);
}

void Composition::forgetMade()
{
    m_finished = QImage();
    m_finishedOf = Made();
}

// Collects what the finished picture depends on, with cache keys standing for the pictures so that
// no pixels are compared. Subject, background and fit count only on a canvas; otherwise the
// background has already gone into the foreground.
Composition::Made Composition::made() const
{
    Made made;
    made.foreground = m_foreground.cacheKey();
    made.overlay = m_overlay.cacheKey();
    made.canvas = canvas();
    made.placement = placement();
    if (onCanvas()) {
        made.subject = m_subject.cacheKey();
        made.background = backgroundSource().cacheKey();
        made.fit = m_settings.fit;
    }
    return made;
}

QImage Composition::finished()
{
    if (!onCanvas() && m_overlay.isNull())
        return m_foreground; // the photo's own size: the foreground as it stands
    const Made now = made();
    if (!m_finished.isNull() && now == m_finishedOf)
        return m_finished;
    forgetMade();
    QImage out;
    if (!onCanvas()) {
        out = Compose::overlaid(m_foreground, m_overlay);
    } else {
        // Unkeyed, the photo itself is placed, so it can be placed before the first press.
        const QImage &subject = m_subject.isNull() ? m_foreground : m_subject;
        if (subject.isNull())
            return QImage();
        const QSize size = canvas().isPhotoSize() ? subject.size() : canvas().size;
        QImage fitted;
        if (backgroundSource().isNull()) {
            // No background yet: the photo is placed on white, as on paper.
            fitted = QImage(size, QImage::Format_RGB32);
            fitted.fill(Qt::white);
            fitted.setColorSpace(subject.colorSpace());
        } else {
            fitted = m_fittedBackground->to(size, subject.colorSpace(), FittedBackground::For::Canvas);
        }
        if (fitted.isNull())
            return QImage();
        out = Compose::finish(
            fitted, subject, Compose::footprint(subject.size(), size, placement()), m_overlay);
    }
    // A metre has 1 / 0.0254 inches, so 300 dpi gives 300 / 0.0254 = 11811.02, rounded to 11811
    // dots per metre.
    if (!out.isNull() && canvas().dpi > 0) {
        const int perMetre = int(std::lround(canvas().dpi / 0.0254));
        out.setDotsPerMeterX(perMetre);
        out.setDotsPerMeterY(perMetre);
    }
    // A null result is stored too, but the check above asks for a picture, so the next call tries
    // again.
    m_finished = out;
    m_finishedOf = now;
    return out;
}

QImage Composition::finished(const Keying::Backdrop &key, int threads)
{
    // Setting a source or a mode does not refresh m_background, so it is fetched here; on a canvas
    // keyWith() does not use it.
    if (!onCanvas())
        fit();
    if (keyWith(key, threads) != Keyed::Done)
        return QImage();
    return finished();
}

QImage Composition::preview(QSize box, Look look, QImage *whole)
{
    if (look == Look::Matte) {
        QImage matte = m_key && cleanPlateProblem().isEmpty()
            ? m_settings.keyer.matte(m_foreground, backdropFor(*m_key))
            : QImage();
        // Handed over even when null, so the caller never keeps an outdated full-size picture.
        if (whole)
            *whole = matte;
        return matte.isNull() ? matte : Fit::previewImage(matte, box);
    }
    QImage picture = finished();
    if (whole)
        *whole = picture;
    if (picture.isNull())
        return picture;
    // finished() returns the same picture while nothing it depends on has changed, so its cache
    // key and the box are enough to tell whether the scaled copy still fits.
    if (m_preview.isNull() || picture.cacheKey() != m_previewOf || box != m_previewBox) {
        // Scaling the image itself spares a full-size pixmap conversion before the smooth scale.
        m_preview = Fit::previewImage(picture, box);
        m_previewOf = picture.cacheKey();
        m_previewBox = box;
    }
    return m_preview;
}

QImage Composition::quickPreview(QSize box, Look look)
{
    // Unlike keyWith(), this needs the photo-sized background on a canvas too, and returns null
    // without it.
    if (!m_key || !canKey() || !cleanPlateProblem().isEmpty())
        return QImage();
    m_previewCopy.take(m_foreground, m_background, box);
    const Keying::Backdrop key = backdropFor(*m_key);
    return look == Look::Matte ? m_previewCopy.matte(m_settings.keyer, key)
                               : m_previewCopy.composite(m_settings.keyer, key);
}
