// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/compose/compose.h"
#include "core/model/decodeahead.h"
#include "core/model/keyview.h"
#include "core/model/settings.h"

#include <QColorSpace>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRgb>
#include <QSize>
#include <QString>

#include <future>
#include <memory>
#include <mutex>
#include <optional>

/// One background fitted to the size and colour space last asked for, for keying a photo of that
/// size and for a canvas of its own size, each kept apart (the window keys at the photo's size and
/// shows the canvas, and refits neither at each press). Every fit starts from the background as
/// decoded, never from an earlier fit, so a large foreground is never keyed against an enlarged
/// small copy. Shared by all of a batch's workers (one from a camera fits it once instead of once
/// per photo, and holds one copy, not one a job); safe to ask from many threads.
class FittedBackground
{
public:
    enum class For { Photo, Canvas };

    explicit FittedBackground(Fit::Mode mode = Fit::Mode::Stretch);

    /// The background as decoded; drops the fit in hand. `prefitted`, when not null, is that
    /// background already fitted (the window's first one is fitted beside the first decode).
    void setSource(const QImage &source, const QImage &prefitted = QImage());
    const QImage &source() const { return m_source; }

    /// A new way of fitting drops the fit in hand.
    void setMode(Fit::Mode mode);
    Fit::Mode mode() const { return m_mode; }

    /// The background as the keying needs it beside a foreground of `size` in colour space
    /// `space` (Fit::backgroundFor), or as a canvas of that size needs it, kept for the next call
    /// for the same use; null when there is no background or `size` is empty.
    QImage to(QSize size, const QColorSpace &space, For use = For::Photo);

private:
    QImage m_source;
    Fit::Mode m_mode;
    std::mutex m_mutex;
    QImage m_fitted[2]; ///< by For
};

/// The composite the window shows and the batch writes: a foreground and a background (their
/// paths and decoded pictures), the background fitted to the foreground, the press and the key
/// colour taken there, the settings and each photo's placement on a canvas; from them, the
/// finished picture, and the window's preview of it. The window holds one for as long as it is
/// open and asks it for everything it shows and saves; the batch makes one per photo around a
/// FittedBackground they share. Not thread-safe: one thread works on one composition.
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
    /// Taking the press back takes its key, and the subject it cut, back too.
    void setPress(const std::optional<QPoint> &press);
    /// The foreground's colour at `pixel`, where a press there takes its key colour; empty
    /// outside the picture.
    std::optional<QRgb> colourAt(QPoint pixel) const;
    /// What the last keyWith() keyed by: its key colours, and where they were taken when known.
    const std::optional<Keying::Backdrop> &keyedBy() const { return m_key; }
    /// keyedBy()'s (first) key colour.
    std::optional<QRgb> key() const
    {
        return m_key && !m_key->keys.empty() ? std::optional<QRgb>(m_key->keys.front()) : std::nullopt;
    }
    /// On a canvas, the subject keyWith() cut out (straight or premultiplied alpha, as the
    /// keyer gives it); null before a key.
    const QImage &subject() const { return m_subject; }

    const Settings &settings() const { return m_settings; }
    /// A new fit drops the fitted background; the next fit() makes it anew.
    void setSettings(const Settings &settings);
    /// The picture laid over the finished one (the settings' overlay, read); null for none.
    const QImage &overlay() const { return m_overlay; }
    void setOverlay(const QImage &overlay) { m_overlay = overlay; }
    /// Reads the overlay at `path` and lays it over the finished picture from now on, the
    /// settings naming it; an empty path takes the overlay away. Why it cannot be read, or an
    /// empty string; the overlay in force then stays.
    QString readOverlay(const QString &path);
    /// A frame of the empty backdrop, shot with the same camera and light, that the soft keyer
    /// keys against instead of the backdrop it estimates (the settings' plate, read); null for
    /// none. The rule has no use for it.
    const QImage &cleanPlate() const { return m_cleanPlate; }
    void setCleanPlate(const QImage &plate) { m_cleanPlate = plate; }
    /// Reads the clean plate at `path` and keys against it from now on, the settings naming it;
    /// an empty path takes it away. Why it cannot be read, or an empty string; the plate in force
    /// then stays.
    QString readCleanPlate(const QString &path);
    /// The picture at `path` as a clean plate (32-bit) into `plate`; why it cannot be read, or
    /// empty. `systemShort` says whether it was for the system's want (Photo::Loaded).
    static QString readPlateFile(const QString &path, QImage &plate, bool *systemShort = nullptr);
    /// Why the soft keyer cannot key the foreground against the clean plate (it is of another
    /// size than the photo, turned upright); empty when it can, or there is nothing to key.
    QString cleanPlateProblem() const;

    /// The canvas the current foreground is finished on: the settings', standing or lying as
    /// the photo does unless it is fixed (Compose::orientedLike).
    Compose::Canvas canvas() const;
    /// Where the current foreground lands on the canvas: the one set for it on a canvas of its
    /// own size (the window places each photo on its own), else the settings'.
    Compose::Placement placement() const;
    /// The rectangle of the canvas, in its pixels, the current foreground covers there.
    QRectF footprint() const;
    /// Places the current foreground; the covering placement takes its own back.
    void setPlacement(const Compose::Placement &placement);
    /// Whether the finished picture is more than the keyed photo: another size, or the photo
    /// placed on the canvas.
    bool onCanvas() const { return !canvas().isPhotoSize() || !placement().covers(); }

    /// The decodes of foregrounds ahead of need: the neighbours, and the clicked photo.
    DecodeAhead &decodes() { return m_decodes; }
    const DecodeAhead &decodes() const { return m_decodes; }

    // ---- the steps ----

    /// Makes `path` the current foreground without reading it.
    void setForegroundPath(const QString &path) { m_foregroundPath = path; }
    /// Reads the current foreground, from what was decoded ahead when it was, else from its
    /// file (unchanged since the last read: no decode); false when it cannot be read.
    bool readForeground();
    /// Whether reading the photo at `path` (readForeground(), setBackground()) waits on a program
    /// beside this one, a camera RAW's reader, which a window lets run off its event loop's
    /// thread (Photo::waitsOnAHelper).
    static bool waitsOnAHelper(const QString &path) { return Photo::waitsOnAHelper(path); }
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
    /// Starts decoding `path` on a thread of its own, fitted by the current fit to `size` (none
    /// given: the size the current foreground's header promises), for a setBackground(path) to
    /// come. Nothing may touch the background until then.
    void prepareBackground(const QString &path, QSize size = QSize());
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
    /// The step from settings to a keyed picture, by `key` (one key colour or several, and where
    /// they were taken) with the settings' keyer on `threads` threads (0: every core), against
    /// the clean plate for the soft keyer. On the photo's own canvas it keys the foreground against the
    /// fitted background. On another it cuts the subject out, kept for finished() to place at
    /// every move, and the foreground stays as read; a foreground the composition was given to
    /// key in place lets its pixels go into the subject.
    Keyed keyWith(const Keying::Backdrop &key, int threads = 0);
    /// Keys `image` in place against the fitted background by `key`: the same rule as
    /// keyWith(), for a picture held elsewhere.
    bool keyInPlace(QImage &image, const Keying::Backdrop &key, int threads = 0) const;

    /// The subject alone with its alpha (straight), as the settings' keyer sees it by `key`.
    /// Null when memory runs out or the clean plate does not fit.
    QImage cutout(const Keying::Backdrop &key, int threads = 0) const;

    /// The finished picture, as the window shows and saves it and the batch writes it: on the
    /// photo's own canvas the foreground as it stands (keyed by keyWith(), or as read); on another,
    /// the background fitted to the canvas (white while there is none) with the subject keyWith()
    /// cut placed on it, or the photo itself before any key. Then the overlay over all, and a
    /// print size's resolution. Made again only when one of these has changed. Null when memory
    /// runs out.
    QImage finished();
    /// keyWith(`key`), on a background fitted to the foreground first, then finished(); null when
    /// there is nothing to key against, the clean plate does not fit or memory runs out.
    QImage finished(const Keying::Backdrop &key, int threads = 0);

    enum class Look {
        Picture, ///< the finished picture
        Matte, ///< the keyer's matte of the foreground by the key in hand, 255 where it goes
    };
    /// What the preview shows, fitted into `box`: the finished picture, or the matte of the
    /// foreground as it stands (read it anew for the photo's own), made whole and scaled; the
    /// whole one goes to `whole` when given. Null when there is nothing to show.
    QImage preview(QSize box, Look look = Look::Picture, QImage *whole = nullptr);
    /// A slider step's look at the settings in force: copies of the foreground as it stands and
    /// of its fitted background, scaled into `box` once and kept while they are the same
    /// pictures, keyed by the key in hand (or their matte), so a step keys some 400 × 300 pixels,
    /// not the whole photo. The photo's own composite, whatever the canvas. Null without a key
    /// or a background of the foreground's size, or when memory runs out.
    QImage quickPreview(QSize box, Look look = Look::Picture);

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
    /// `key` as the settings' keyer is given it: with the clean plate for the soft keyer.
    Keying::Backdrop backdropFor(const Keying::Backdrop &key) const;

    QHash<QString, Compose::Placement> m_placements; ///< by foreground, on a canvas of its own size
    QImage m_subject; ///< on a canvas: the keyed subject alone, placed anew at each move
    qint64 m_subjectOf = 0; ///< cacheKey of the foreground it was cut from

    /// What the finished picture in hand was made of.
    struct Made {
        qint64 foreground = 0, subject = 0, background = 0, overlay = 0;
        Fit::Mode fit = Fit::Mode::Stretch;
        Compose::Canvas canvas;
        Compose::Placement placement;
        bool operator==(const Made &o) const
        {
            return foreground == o.foreground && subject == o.subject && background == o.background
                && overlay == o.overlay && fit == o.fit && canvas == o.canvas && placement == o.placement;
        }
    };
    Made made() const;
    QImage m_finished;
    Made m_finishedOf;
    QImage m_preview; ///< m_finished fitted into m_previewBox
    qint64 m_previewOf = 0;
    QSize m_previewBox;
    KeyView::PreviewCopy m_previewCopy;
    /// Drops what was made of the foreground in hand: it is replaced, or keyed anew.
    void forgetMade();
};
