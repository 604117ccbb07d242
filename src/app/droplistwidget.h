// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/keptpictures.h"

#include <QListWidget>
#include <QSize>

/// A photo list that takes in image files dragged onto it from the file manager.
///
/// Each item's text is the file's path; the row shows the file's name (elided in the middle),
/// with the path as its tooltip and accessible description. Its icon is the photo stretched to a
/// thumbnail, made off the GUI thread and filled in when ready, so adding photos never waits for
/// decoding.
class DropListWidget : public QListWidget
{
    Q_OBJECT

public:
    /// The thumbnail size of items added after start-up.
    static constexpr QSize ThumbnailSize { 74, 64 };

    explicit DropListWidget(QWidget *parent = nullptr);
    ~DropListWidget() override;

    /// Appends an item for `path` as the last row; its icon follows when decoded.
    QListWidgetItem *appendPhoto(const QString &path, QSize thumbnailSize = ThumbnailSize);

    /// Thumbnails still being made for this list.
    int pendingThumbnails() const { return m_pending; }

    /// From now on, keeps a picture of each listed JPEG fitted into `box`, made with its
    /// thumbnail, for as long as the photo stays in the list; an empty box stops keeping.
    void keepPictures(QSize box);
    KeptPictures &keptPictures() { return m_kept; }

signals:
    void thumbnailsDone();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void forgetUnlisted();

    int m_pending = 0;
    QSize m_keepWithin;
    KeptPictures m_kept;
};
