// SPDX-License-Identifier: GPL-3.0-or-later
#include "droplistwidget.h"

#include "core/files/formats.h"
#include "core/files/messages.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {
// A row shows its file's name: photos of one shoot share a long folder, so the path cut off at
// the right reads the same in every row. The item's text stays the path.
class FileNameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &value, const QLocale &) const override
    {
        return QFileInfo(value.toString()).fileName();
    }
    // No wider than the list, so a long name is elided rather than scrolled out of sight.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (const auto *view = qobject_cast<const QAbstractItemView *>(parent()))
            size.setWidth(std::min(size.width(), view->viewport()->width()));
        return size;
    }
};

// Thumbnails get a pool of their own, one core short of the machine, so that decoding a long
// list never starves the GUI thread or the keying. It belongs to the application: at exit the
// queued thumbnails are dropped and the running ones finished before the image plugins go.
QThreadPool *thumbnailPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        qAddPostRoutine([] { thumbnailPool()->clear(); });
        return p;
    }();
    return pool;
}
} // namespace

DropListWidget::DropListWidget(QWidget *parent)
    : QListWidget(parent)
{
    // The form sets internal move after this, which is what the window's lists use; a drop is
    // still taken as new files (dropEvent), so rows never move. This mode serves a list made
    // outside the form.
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    setItemDelegate(new FileNameDelegate(this));
    // A long name keeps its start and its number at the end.
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Small enough that a camera's name (IMG_0042.JPG) fits beside the icon in the window's list.
    QFont rows = font();
    rows.setPixelSize(13);
    setFont(rows);
    // A picture is kept only while its photo is listed.
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &DropListWidget::forgetUnlisted);
    connect(model(), &QAbstractItemModel::modelReset, this, &DropListWidget::forgetUnlisted);
}

DropListWidget::~DropListWidget()
{
    // The list's items go after this class's members.
    disconnect(model(), nullptr, this, nullptr);
}

void DropListWidget::keepPictures(QSize box)
{
    m_keepWithin = box;
    if (box.isEmpty())
        m_kept.clear();
}

void DropListWidget::forgetUnlisted()
{
    QSet<QString> listed;
    for (int row = 0; row < count(); ++row)
        listed.insert(item(row)->text());
    m_kept.keepOnly(listed);
}

QListWidgetItem *DropListWidget::appendPhoto(const QString &path, QSize thumbnailSize)
{
    auto *item = new QListWidgetItem(QIcon(), path, this, QListWidgetItem::Type);
    item->setToolTip(path);
    item->setData(Qt::AccessibleTextRole, QFileInfo(path).fileName());
    item->setData(Qt::AccessibleDescriptionRole, path);
    const QPersistentModelIndex index(indexFromItem(item));

    ++m_pending;
    auto *watcher = new QFutureWatcher<Photo::Thumbnail>(this);
    connect(watcher, &QFutureWatcher<Photo::Thumbnail>::finished, this, [this, watcher, index, path] {
        const Photo::Thumbnail thumb = watcher->result();
        watcher->deleteLater();
        // The item may have been removed while its thumbnail was made.
        if (QListWidgetItem *target = index.isValid() ? itemFromIndex(index) : nullptr) {
            if (thumb.icon.ok()) {
                QIcon icon;
                icon.addPixmap(QPixmap::fromImage(thumb.icon.image), QIcon::Normal, QIcon::On);
                target->setIcon(icon);
                if (!m_keepWithin.isEmpty())
                    m_kept.keep(path, thumb.identity, thumb.fullSize, thumb.picture);
            } else {
                MyGlobal::logLine(Messages::cannotRead(Messages::Voice::Window, path, thumb.icon.reason));
            }
        }
        if (--m_pending == 0)
            emit thumbnailsDone();
    });
    watcher->setFuture(
        QtConcurrent::run(thumbnailPool(), &KeptPictures::thumbnailOf, path, thumbnailSize, m_keepWithin));
    return item;
}

namespace {
// The list only refers to a dropped file. Taking the drop as the move a file manager proposes
// would tell it the file has gone to us, so take a copy or a link whenever the drag offers one.
// Returns false when it offers neither.
bool takeAsReference(QDropEvent *event)
{
    const Qt::DropActions offered = event->possibleActions();
    if (offered & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (offered & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    event->accept();
    return true;
}
} // namespace

void DropListWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!takeAsReference(event))
        event->acceptProposedAction();
}

void DropListWidget::dragMoveEvent(QDragMoveEvent *event)
{
    // In internal-move mode the list turns away every move of an outside drag, so a drop from
    // the file manager would never arrive; drags that carry files are ours to take.
    if (event->mimeData()->hasUrls()) {
        if (!takeAsReference(event))
            event->acceptProposedAction();
        return;
    }
    QListWidget::dragMoveEvent(event);
}

void DropListWidget::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    bool took = false;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && Formats::hasImageEnding(path)) {
            appendPhoto(path);
            took = true;
        }
    }
    // Deliberately not passed on to the list: items dragged within it are never moved.
    if (took)
        takeAsReference(event);
    setCurrentRow(0);
}
