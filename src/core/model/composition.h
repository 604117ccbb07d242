// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/compose/compose.h"
#include "core/model/decodeahead.h"
#include "core/model/settings.h"

#include <QColorSpace>
#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QSize>
#include <QString>

#include <future>
#include <memory>
#include <mutex>
#include <optional>

/// One background fitted to the size and colour space last asked for. Every fit starts from the
/// background as decoded, never from an earlier fit, so a large foreground is never keyed against
/// an enlarged small copy. Shared by all of a batch's workers (one from a camera fits it once
/// instead of once per photo, and holds one copy, not one a job); safe to ask from many threads.
class FittedBackground
{
public:
    explicit FittedBackground(Fit::Mode mode = Fit::Mode::Stretch);

    /// The background as decoded; drops the fit in hand. `prefitted`, when not null, is that
    /// background already fitted (the window's first one is fitted beside the first decode).
    void setSource(const QImage &source, const QImage &prefitted = QImage());
    const QImage &source() const { return m_source; }

    /// A new way of fitting drops the fit in hand.
    void setMode(Fit::Mode mode);
    Fit::Mode mode() const { return m_mode; }

    /// The background as the keying needs it beside a foreground of `size` in colour space
    /// `space` (Fit::backgroundFor), kept for the next call; null when there is no background
    /// or `size` is empty.
    QImage to(QSize size, const QColorSpace &space);

private:
    QImage m_source;
    Fit::Mode m_mode;
    std::mutex m_mutex;
    QImage m_fitted;
};

/// The composite the window shows and the batch writes: a foreground and a background (their
/// paths and decoded pictures), the background fitted to the foreground, the press and the key
/// colour taken there, and the settings; from them, the keyed picture. The window holds one for
/// as long as it is open; the batch makes one per photo around a FittedBackground they share.
/// Not thread-safe: one thread works on one composition.
class Composition
{
public:
    /// A composition with a background cache of its own, or sharing `background` with others.
    explicit Composition(std::shared_ptr<FittedBackground> background = nullptr);
    ~Composition();
    Composition(const Composition &) = delete;
    Composition &operator=(const Composition &) = delete;

    // ---- what it holds ----

    const QString &foregroundPath() const { return m_foregroundPath; }
    /// The foreground as decoded and turned, or keyed after keyWith().
    const QImage &foreground() const { return m_foreground; }
    /// Why the foreground could not be read; empty when it was.
    const QString &foregroundError() const { return m_foregroundError; }
    /// Whether the foreground decoded last is the one at `path` (it is then no work to show).
    bool holds(const QString &path) const { return !m_decodedPath.isEmpty() && m_decodedPath == path; }

    const QString &backgroundPath() const { return m_backgroundPath; }
    /// The background as decoded from its file.
    const QImage &backgroundSource() const { return m_fittedBackground->source(); }
    /// The background fitted to the foreground by the last fit().
    const QImage &background() const { return m_background; }
    const QString &backgroundError() const { return m_backgroundError; }

    /// The last press that keyed the foreground, in the coordinates of whatever shows the
    /// composite (the window: its view); empty when there is none to repeat.
    const std::optional<QPoint> &press() const { return m_press; }
    void setPress(const std::optional<QPoint> &press) { m_press = press; }
    /// The foreground's colour at `pixel`, where a press there takes its key colour; empty
    /// outside the picture.
    std::optional<QRgb> colourAt(QPoint pixel) const;
    /// What the last keyWith() keyed by (its key colours, and where they were taken when known),
    /// or what was set for a cutout taken by it.
    const std::optional<Keying::Backdrop> &keyedBy() const { return m_key; }
    void setKey(const std::optional<Keying::Backdrop> &key) { m_key = key; }
    /// keyedBy()'s (first) key colour.
    std::optional<QRgb> key() const
    {
        return m_key && !m_key->keys.empty() ? std::optional<QRgb>(m_key->keys.front()) : std::nullopt;
    }

    /// A frame of the empty backdrop, shot with the same camera and light, that the soft keyer
    /// keys against instead of the backdrop it estimates; null for none. The rule has no use for it.
    const QImage &cleanPlate() const { return m_cleanPlate; }
    void setCleanPlate(const QImage &plate) { m_cleanPlate = plate; }
    /// Why the soft keyer cannot key the foreground against the clean plate (it is of another
    /// size than the photo, turned upright); empty when it can, or there is nothing to key against.
    QString cleanPlateProblem() const;
    /// `key` as the settings' keyer is given it: with the clean plate for the soft keyer.
    Keying::Backdrop backdropFor(const Keying::Backdrop &key) const;

    const Settings &settings() const { return m_settings; }
    /// A new fit drops the fitted background; the next fit() makes it anew.
    void setSettings(const Settings &settings);
    /// The picture laid over the finished one (the settings' overlay, read); null for none.
    const QImage &overlay() const { return m_overlay; }
    void setOverlay(const QImage &overlay) { m_overlay = overlay; }

    /// The decodes of foregrounds ahead of need: the neighbours, and the clicked photo.
    DecodeAhead &decodes() { return m_decodes; }
    const DecodeAhead &decodes() const { return m_decodes; }

    // ---- the steps ----

    /// Makes `path` the current foreground without reading it.
    void setForegroundPath(const QString &path) { m_foregroundPath = path; }
    /// Reads the current foreground, from what was decoded ahead when it was, else from its
    /// file (unchanged since the last read: no decode); false when it cannot be read.
    bool readForeground();
    /// The reload step: reads the current foreground anew (any keying is gone), turns it by
    /// `angle` degrees clockwise and fits the background to it.
    void reload(int angle);
    /// Forgets the foreground's picture and what was decoded of it (a reduced picture stands in
    /// while it decodes whole): nothing can be keyed or saved until it is read again.
    void dropForeground();
    /// Takes `image`, decoded from `path`, as the foreground; it is keyed in place, so the
    /// composition should hold its only copy.
    void adoptForeground(const QString &path, QImage image);

    /// Makes `path` the current background and reads it; false when it cannot be read. A
    /// decode started by prepareBackground() for the same path is collected, not repeated.
    bool setBackground(const QString &path);
    /// Starts decoding `path` on a thread of its own, fitted by the current fit to `size`, for
    /// a setBackground(path) to come. Nothing may touch the background until then.
    void prepareBackground(const QString &path, QSize size);
    /// Fits the background to the foreground, unless the fit in hand already is.
    void fit();

    /// True when there is a foreground and a background fitted to exactly its size.
    bool canKey() const;

    enum class Keyed {
        Done,
        NoBackground, ///< no background of the foreground's size: nothing was changed
        NoMemory, ///< keying ran out of memory: the foreground is as it was
        NoPlate, ///< the clean plate does not fit the foreground (cleanPlateProblem()): nothing changed
    };
    /// The step from settings to a keyed picture: keys the foreground against the fitted
    /// background by `key` (one key colour or several, with the clean plate for the soft keyer)
    /// with the settings' keyer, on `threads` threads (0: every core).
    Keyed keyWith(const Keying::Backdrop &key, int threads = 0);
    /// Keys `image` in place against the fitted background by `key`: the same rule as
    /// keyWith(), for a picture held elsewhere (of the foreground's size).
    bool keyInPlace(QImage &image, const Keying::Backdrop &key, int threads = 0) const;

    /// The subject alone with its alpha (straight), as the settings' keyer sees it by `key`.
    /// Null when memory runs out or the clean plate does not fit.
    QImage cutout(const Keying::Backdrop &key, int threads = 0) const;

    /// The finished picture by `key`: on the photo's own canvas the keyed foreground (as
    /// keyWith() leaves it); on another, the background fitted to the canvas with the subject
    /// placed on it. Then the overlay over all, and a print size's resolution. Null when memory
    /// runs out, there is no background or the clean plate does not fit.
    QImage finished(const Keying::Backdrop &key, int threads = 0);

private:
    Settings m_settings;
    QImage m_overlay;
    QString m_foregroundPath;
    QString m_decodedPath; ///< the photo m_foregroundCache was last asked for
    QImage m_foreground;
    QString m_foregroundError;
    bool m_keyInPlace = false; ///< the foreground is the composition's own, not the cache's
    QImage m_keyed; ///< reused keying buffer
    Photo::Cache m_foregroundCache;
    DecodeAhead m_decodes;

    QString m_backgroundPath;
    QString m_backgroundError;
    Photo::Cache m_backgroundReader;
    std::shared_ptr<FittedBackground> m_fittedBackground;
    QImage m_background;
    struct Prepared {
        Photo::Loaded loaded;
        QImage fitted;
    };
    QString m_preparedPath;
    std::future<Prepared> m_prepared;

    std::optional<QPoint> m_press;
    std::optional<Keying::Backdrop> m_key;
    QImage m_cleanPlate;
};
