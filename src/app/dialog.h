// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/composition.h"
#include "desktop.h"

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>

#include <functional>

class AdjustPanel;
class DropListWidget;
class QAction;
class QActionGroup;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;
class QListWidgetItem;
class QMenu;
class QModelIndex;
class QTimer;

namespace Ui {
class Dialog;
}

/// The compositor window: foreground list, background list, the preview between them. It holds
/// one Composition and shows it; the lists and the view say what the user chose.
///
/// Glossary of the names the window was first written with:
/// - Rotate(): the reload step. Reads the current foreground anew from its file (any keying is
///   gone), turns it by the Rotation control's angle (always 0) and fits the background to it.
/// - Run(): the Save Image button. Publishes the picture last shown into the output folder and
///   opens the folder and the file.
/// - GVClicked(x, y): a press in the preview at view pixel (x, y). Reloads, takes the key colour
///   under the press and keys the foreground against the background.
/// - MaskOut(): the keying of one picture by one key colour against the fitted background.
/// - UpdateScene(): shows the foreground in the preview and keeps it whole for publishing.
/// - AddFileToDisplay(), addfiles(), RemoveFiles(): a foreground list item, the Add and Remove
///   buttons of the foreground list.
/// Those names and the form's on_* slots stay as they are; every method added since is
/// lowerCamelCase.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Dialog() override;

    /// How the window reaches the desktop; tests put recorders here.
    Desktop::Opener opener = Desktop::openWithDefaultHandler;
    Desktop::FilePicker pickFiles = Desktop::pickFiles;

    /// Keys `image` in place against the fitted background by the colour `key`, through the
    /// composition's keying. (A press keys the same way, into a buffer reused from press to
    /// press, so the window itself does not call this.)
    void MaskOut(QImage &image, unsigned int key);
    /// Shows m_foreground in the preview and keeps it at full size for publishing.
    void UpdateScene();
    /// Reads the current foreground anew, turns it by the rotation control's angle and fits the
    /// background to it.
    void Rotate();
    /// Appends a thumbnail item for `path` to the foreground list; changes nothing else. (The
    /// window's own adding goes through addPhotos(); this is the one-item step by its first name.)
    QListWidgetItem *AddFileToDisplay(const QString &path);

    enum class ListRole { Foreground, Background };
    /// Adds photos to a list as its Add button does once they are chosen: each gets an item, the
    /// last becomes the current photo and the only one selected. The current photo is then read
    /// again (also when `paths` is empty); a new foreground is shown at once, a new background
    /// waits for the next press.
    void addPhotos(ListRole role, const QStringList &paths);
    /// Photos handed over from outside the window (the command line, "Open with"): those that
    /// exist are added as Add adds them, the background last so that it is current. The missing
    /// ones are named in the preview and returned.
    QStringList openPhotos(const QStringList &foregrounds, const QString &background = QString());

    // What the window holds, for tests and benchmarks.
    const QImage &foreground() const { return m_foreground; }
    const QImage &background() const { return m_bkg; }
    const QPixmap &composite() const { return m_composite; }
    /// The message the preview shows, or an empty string.
    QString message() const;
    /// The line under the preview: the choices that differ from the defaults (the hint to click
    /// the backdrop when none do), or for WordMs a word on what a save or a press did.
    QString statusLine() const;
    static constexpr int WordMs = 4000;
    /// The choices of the Options menu in force.
    const Edges::Settings &edgeSettings() const { return m_composition.settings().keyer.edges; }
    Fit::Mode fitMode() const { return m_composition.settings().fit; }
    int jpegQuality() const { return m_composition.settings().quality; }
    /// What the window shows: the photos, the press and the settings.
    const Composition &composition() const { return m_composition; }
    /// Whether the clicked foreground is still decoding behind a reduced picture of it.
    bool isLoading() const { return m_composition.decodes().clickedPending(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    // keying
    /// Runs once, inside the constructor, when the hidden control gets its one angle.
    void on_Rotation_currentIndexChanged(int index);
    void on_listWidget_Bk_clicked(const QModelIndex &index);
    void on_listWidget_clicked(const QModelIndex &index);
    /// Connected by name from the click view (Gview), which knows its window only so.
    void GVClicked(int x, int y);
    /// A press with Shift held: a key point added to the photo's key points.
    void GVShiftClicked(int x, int y);
    // lists
    void on_RemoveBackground_clicked();
    void on_AddBackground_clicked();
    void addfiles();
    void RemoveFiles();
    // publishing
    void Run();
    // start state and form
    void on_Help_clicked();
    void optionsChosen();

private:
    DropListWidget *listFor(ListRole role) const;
    /// Makes `path` the current photo of the list's role, reads it and fits the background.
    void readCurrent(ListRole role, const QString &path);
    /// Removes the selected items of a list; the item left current becomes the current photo.
    void removeSelected(ListRole role);
    /// Reads the current foreground, saying in the log when it cannot be read.
    void loadForeground();
    /// Starts decoding the foregrounds next to the current one, for the click that comes next.
    void decodeNeighbours();
    /// On a click on a photo not yet decoded: shows a reduced picture of it (the one kept from
    /// its thumbnail while its file is unchanged, else a quick reduced decode) and starts
    /// decoding it whole; false when it is to be decoded here and now.
    bool showQuickly();
    /// Puts the whole photo of the last click in place, waiting for its decode if need be. Runs
    /// first wherever the photo itself is used, so no press or save ever sees the reduced one.
    void settle();
    /// Makes `path` the current background and reads it, saying in the log when it cannot.
    void loadBackground(const QString &path);
    /// Runs `read`, a read of the photo at `path`, through beside() when it waits on a program
    /// beside this one (a camera RAW's reader), else here.
    void readBeside(const QString &path, const std::function<void()> &read);
    /// Runs `work` on a thread of its own while this thread goes on painting the window with
    /// the busy cursor; the user's input waits until it is done. Here when no thread can be had.
    void beside(const std::function<void()> &work);
    void fitBackground();
    /// Copies what is current into MyGlobal's record of it (CurSelection, CurSelectionBk,
    /// xyClicked); the composition decides, the record only tells.
    void recordCurrent();
    /// Says in the preview which background cannot be read once it has become current, and
    /// takes such a message back when a readable one is chosen.
    void reportUnreadableBackground();
    /// The photos of both lists, which no save may write over.
    QStringList listedPhotos() const;
    /// Says how a save of `target` went: shows the folder and the file (and `why` it was saved
    /// under that name, when given), or the reason (`problem`).
    void showSaved(const QString &problem, const QString &target, const QString &why = QString());
    void showMessage(const QString &text);
    /// The Add dialog of a list: it opens in the folder last added from and with the filter last
    /// chosen, for that list.
    QStringList chooseFiles(ListRole role);
    QString titleWithVersion() const;
    void buildOptionsMenu();
    void nameOptions();
    /// "Soft key · Clean edges · 6 × 4 in · Overlay frame.png": the choices in force that differ
    /// from the defaults, empty when none does.
    QString choicesInForce() const;
    /// Puts the choices in force (or the hint) on the line under the preview, unless a word is
    /// on show there; the word gives way to them when its time is up.
    void showChoices();
    void sayBriefly(const QString &word);
    void setStatusText(const QString &text);

    /// First, so that m_foreground and m_bkg can be views of it.
    Composition m_composition;
    /// beside() is waiting: what lands or times out meanwhile (a decode, the key panel's rest)
    /// waits too, as the composition is being read elsewhere.
    bool m_beside = false;
    Ui::Dialog *ui;
    QGraphicsScene *m_scene = nullptr;
    const QImage &m_foreground; ///< the composition's foreground, keyed after a press
    const QImage &m_bkg; ///< the composition's background, fitted to the foreground
    QPixmap m_composite; ///< the whole picture last shown in the preview: what Save writes
    QImage m_picturePreview; ///< m_composite fitted into the preview, shown again after a matte

    QGraphicsPixmapItem *m_shown = nullptr;
    qint64 m_shownKey = 0; ///< cacheKey of the image m_shown was made from
    QLabel *m_message = nullptr;
    QTimer *m_wordTimer = nullptr; ///< runs while a word is on the line under the preview
    QString m_statusText; ///< that line's text in full (it is elided to fit its box)
    QString m_hint; ///< the form's text of that line
    bool m_outputDirMade = false; ///< the output folder is made, or said unusable, at the first show
    QString m_saveMessage; ///< why pictures could not be saved, taken back once one is

    // ---- the finished picture: a canvas, the subject placed on it, an overlay ----
    // (dialogcanvas.cpp)
    /// Writes the Options' choices where the settings file may be written (else they hold for
    /// this session only), to be read at the next start.
    void keepSettings() const;
    /// The canvas section, the kept canvas checked when it is one of its print sizes.
    void buildFinishingOptions(QMenu *menu);
    void nameFinishingOptions();
    void canvasChosen();
    /// Asks for one picture and hands its path to `read`; false, with the reason shown, when
    /// none is chosen or `read` refuses it (what was in force stays).
    bool pickPicture(const QString &caption, const std::function<QString(const QString &)> &read);
    void chooseOverlay();
    void clearOverlay();
    void chooseCleanPlate();
    void clearCleanPlate();
    void resetPlacement();
    /// Shows the picture anew after a finishing choice, keying again where a press was made.
    void showAgain();
    /// A Ctrl + drag and a Ctrl + wheel in the preview, on a canvas other than the photo's size.
    void placeDragged(QPoint from, QPoint to);
    void placeScaled(int angleDelta);
    /// Whether the preview shows more than the keyed photo: another canvas, or an overlay.
    bool finishing() const;
    bool onCanvas() const { return !m_composition.settings().canvas.isPhotoSize(); }
    /// The print size chosen, short ("6 × 4 in"), for the line under the preview.
    QString canvasName() const;
    /// Whether a press keyed the current photo, and the key it took still holds.
    bool keyHolds() const;
    /// Whether the stored press (x, y) is being repeated: it then keys the photo pixel it keyed,
    /// wherever the photo has been moved since.
    bool repeatsPress(int x, int y) const;
    /// The photo pixel under the scene point: through the placement on a canvas.
    std::optional<QPoint> pixelUnder(QPointF scenePos, const QRectF &shown) const;
    /// Keys the photo by its colours at `pixels` (its key points): the keyed photo on the photo's
    /// own size, the subject alone to be placed on another canvas.
    Composition::Keyed keyAt(const std::vector<QPoint> &pixels);
    void placementChanged(const Compose::Placement &placement);

    QAction *m_canvasSection = nullptr, *m_overlaySection = nullptr;
    QList<QAction *> m_canvasChoices; ///< Photo size first, then the print sizes
    QAction *m_placementReset = nullptr, *m_overlayChoose = nullptr, *m_overlayNone = nullptr;
    // The last key the presses took, for which photo and at which of its pixels (the last press's
    // among them); a press with Shift adds to them.
    std::optional<Keying::Backdrop> m_finishKey;
    QString m_finishKeyPath;
    QPoint m_keyPixel;
    std::vector<QPoint> m_keyPixels;
    bool m_adding = false; ///< the press being handled adds a key point

    // The Options menu's choices; the settings themselves are the composition's.
    QAction *m_edgesHard = nullptr, *m_edgesClean = nullptr;
    QAction *m_fitStretch = nullptr, *m_fitFill = nullptr;
    QAction *m_qualityStandard = nullptr, *m_qualityHigh = nullptr;
    QAction *m_edgesSection = nullptr, *m_fitSection = nullptr, *m_qualitySection = nullptr;

    // The key: the Options' choice of keyer and the Adjust key panel (adjustpanel.h).
    QAction *m_keySection = nullptr, *m_keyExact = nullptr, *m_keySoft = nullptr, *m_adjustKey = nullptr;
    QAction *m_plateChoose = nullptr, *m_plateNone = nullptr; ///< the soft keyer's clean plate
    AdjustPanel *m_adjust = nullptr; ///< made when first opened
    void openAdjustPanel();
    /// A slider moved: the preview-sized copy keyed with the panel's settings, at once.
    void keyPreview();
    /// The sliders rest: the whole photo keyed with them, and the settings kept.
    void keyRested();
    /// With Show matte on and a press made, the preview shows the matte instead of the composite.
    void showKeyMatte();
    void matteShown(bool shown);
    /// Puts `picture` (the preview's size) on show in place of the one there; `matte` when it
    /// is the matte. `whole` is the same picture at full size, for the zoomed view; without it
    /// (a slider's step) the zoomed view shows `picture` enlarged until the whole one comes.
    void showPreviewPicture(const QImage &picture, bool matte, const QImage &whole = QImage());
    /// Around the matte the margins are dark grey, so its white edge does not melt into them.
    void showMatteMargins(bool matte);
    /// Writes the subject with its alpha into the output folder, named as a cutout beside the
    /// composites there (outputnames.h: STEM-cutout.png).
    void saveCutout();

    // ---- the preview zoomed and panned (dialogzoom.cpp) ----
public:
    /// The zoom of the preview: 0 at fit, else viewport pixels per picture pixel (1 is 100 %).
    double zoom() const { return m_zoom; }
    /// Where the whole picture on show lies, in viewport pixels; a press at viewport pixel
    /// (x, y) keys the photo pixel under (x + 0.5, y + 0.5) of it, at any zoom.
    QRectF pictureInViewport() const;

private:
    /// Puts a picture on show: `fitted` at the preview's size, and the same picture `whole` at
    /// full size for the zoomed view (a pixmap, or an image made one when first zoomed into),
    /// or neither while a reduced picture or a slider's step stands in for it. The zoom holds
    /// while the same photo is on show at the same size; another photo, or the photo on another
    /// canvas, is shown fitted.
    void putOnShow(const QPixmap &fitted, const QPixmap &whole, const QImage &wholeImage = QImage());
    /// Lays the picture on show out at the zoom in force.
    void placeShown();
    void zoomStepped(int notches, QPoint at);
    /// Ctrl + plus and Ctrl + minus step as the wheel does, about the pointer when it is over
    /// the preview (else its centre); Ctrl + 0 shows the whole picture.
    void buildZoomKeys();
    void panDragged(QPoint from, QPoint to);
    /// The stored press moves with the photo pixel it keyed (zoomed, panned or the photo placed
    /// elsewhere), so repeating it keys that pixel and a new press anywhere keys the one under it.
    void followKeyPixel();

    double m_zoom = 0;
    QRectF m_zoomedAt; ///< the whole picture's place in the viewport while zoomed
    QString m_zoomedPhoto; ///< the photo and the size of the picture the zoom is on
    QSize m_zoomedSize;
    QPixmap m_shownFitted, m_shownWhole;
    QImage m_shownWholeImage;
};
