// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/retry.h"

#include <cerrno>

namespace Retry {

bool mayPass(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case ENOMEM:
    case EIO:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EINTR:
    case EMFILE:
    case ENFILE:
    case EFBIG: // a file-size limit of the task, which another task may not have
    case ESTALE:
    case ETIMEDOUT:
    case ENOLCK:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ECONNRESET:
        return true;
    default:
        return false;
    }
}

} // namespace Retry
