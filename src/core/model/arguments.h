// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

/// What both programs' command lines share.
namespace Arguments {

enum class Asked { Nothing, Help, Version };

/// Help and version win wherever they stand before a "--", so "cmd --bad --help" still helps;
/// the first of them counts.
Asked helpOrVersion(const QStringList &args);

} // namespace Arguments
