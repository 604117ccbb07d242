// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/composition.h"

#include <QTransform>

#include <cmath>
#include <utility>

// ---- the fitted background -----------------------------------------------------------------

FittedBackground::FittedBackground(Fit::Mode mode)
    : m_mode(mode)
{
}

void FittedBackground::setSource(const QImage &source, const QImage &prefitted)
{
    std::lock_guard lock(m_mutex);
    m_source = source;
    m_fitted = prefitted;
}

void FittedBackground::setMode(Fit::Mode mode)
{
    if (mode == m_mode)
        return;
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    m_fitted = QImage(); // made the other way
}

QImage FittedBackground::to(QSize size, const QColorSpace &space)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_fitted.isNull() && m_fitted.size() == size
            && Fit::sameColourSpace(m_fitted.colorSpace(), space))
            return m_fitted;
    }
    // Fitted outside the lock: workers with photos of another size need not wait for this one.
    QImage fitted = Fit::backgroundFor(m_source, size, space, m_mode);
    std::lock_guard lock(m_mutex);
    m_fitted = fitted;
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
    }
    fit();
}

void Composition::dropForeground()
{
    m_foreground = QImage();
    m_foregroundCache.clear();
    m_decodedPath.clear();
}

void Composition::adoptForeground(const QString &path, QImage image)
{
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
    if (m_settings.keyer.isSoft() && backdrop.cleanPlate.isNull())
        backdrop.cleanPlate = m_cleanPlate;
    return backdrop;
}

Composition::Keyed Composition::keyWith(const Keying::Backdrop &key, int threads)
{
    m_key = key;
    if (!canKey())
        return Keyed::NoBackground;
    if (!cleanPlateProblem().isEmpty())
        return Keyed::NoPlate;
    const Keying::Backdrop backdrop = backdropFor(key);
    if (m_keyInPlace)
        return m_settings.keyer.key(m_foreground, m_background, backdrop, m_foreground, threads)
            ? Keyed::Done
            : Keyed::NoMemory;
    // The decoded photo stays in the cache for the next press; the keyed copy goes into a buffer
    // kept from press to press, written where it is when nobody else holds it.
    if (!m_settings.keyer.key(m_foreground, m_background, backdrop, m_keyed, threads)) {
        m_keyed = QImage();
        return Keyed::NoMemory;
    }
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

QImage Composition::finished(const Keying::Backdrop &key, int threads)
{
    QImage out;
    if (!m_settings.onCanvas()) {
        fit();
        if (keyWith(key, threads) != Keyed::Done)
            return QImage();
        out = m_overlay.isNull() ? m_foreground : Compose::overlaid(m_foreground, m_overlay);
    } else {
        m_key = key;
        if (!cleanPlateProblem().isEmpty())
            return QImage();
        // Premultiplied, as the canvas is painted.
        const QImage subject = m_settings.keyer.subject(m_foreground, backdropFor(key), threads);
        if (subject.isNull())
            return QImage();
        // The foreground's pixels live on in the subject; the photo-sized background is never
        // made, only the canvas-sized one.
        const QSize canvas = m_settings.canvas.isPhotoSize() ? subject.size() : m_settings.canvas.size;
        m_foreground = QImage();
        const QImage fitted = m_fittedBackground->to(canvas, subject.colorSpace());
        if (fitted.isNull())
            return QImage();
        out = Compose::finish(
            fitted, subject, Compose::footprint(subject.size(), canvas, m_settings.placement), m_overlay);
    }
    if (!out.isNull() && m_settings.canvas.dpi > 0) {
        const int perMetre = int(std::lround(m_settings.canvas.dpi / 0.0254));
        out.setDotsPerMeterX(perMetre);
        out.setDotsPerMeterY(perMetre);
    }
    return out;
}
