// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Which failures may pass when the same work is tried again, as a job runner wants to know.
namespace Retry {

/// Whether a failure with the system's error `error` may pass when tried again: no space, no
/// memory, an I/O error, a file or device busy, a resource limit of the task's.
bool mayPass(int error);

} // namespace Retry
