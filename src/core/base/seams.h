// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where tests reach into the core: a hook after a photo's bytes are read, faults in the save path
// that no test machine makes on demand, and the RAW helper's deadline, which a test would
// otherwise wait out. The core asks these; the shipped programs get the
// defaults in seams.cpp (no hook, no faults), and only test programs link testseams.cpp, which
// holds the settings and the setters that photo.h and publish.h declare
// (Photo::Testing::setAfterReading, Publish::Faults::failWritesAfter and failSync,
// RawCodec::Testing::setHelperDeadline). A program that
// sets a seam without linking the test seams does not link.

#include <QString>

namespace Seams {

/// Runs the hook tests set after a photo file's bytes were read; may run on any thread.
void afterReading(const QString &path);

struct WriteFault {
    int error = 0; ///< 0: writes are not made to fail
    qint64 after = 0; ///< bytes written before the failure
};
WriteFault writeFault();

/// The error a save's sync fails with, 0 for none.
int syncFault();

/// How long the camera RAW reader's helper program may take before it is ended: `baseMs` for
/// anything asked of it, and `perMegapixelMs` more for each megapixel of a development.
struct HelperDeadline {
    qint64 baseMs = 30'000;
    qint64 perMegapixelMs = 2'000;
};
HelperDeadline helperDeadline();

} // namespace Seams
