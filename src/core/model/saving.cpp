// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/saving.h"

#include "core/output/publish.h"

namespace Saving {

// Hands saves and the clearing of temporary files to Publish, passing the photos along as inputs,
// and gives a failure without a reason a general one, since an empty string would read as success.
QString save(const QImage &picture, const QString &target, const QStringList &photos, int quality)
{
    Publish::Inputs inputs;
    for (const QString &photo : photos)
        inputs.add(photo);
    Publish::SaveOptions options;
    options.inputs = &inputs;
    options.quality = quality;
    const Publish::Saved saved = Publish::saveFile(picture, target, options);
    if (saved.ok())
        return QString();
    return saved.reason.isEmpty() ? QStringLiteral("the picture could not be saved") : saved.reason;
}

void removeStaleTemps(const QString &path)
{
    Publish::removeStaleTemps(path);
}

} // namespace Saving
