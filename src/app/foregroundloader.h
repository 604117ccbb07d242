// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "decodeahead.h"

// The clicked photo's decode is one of DecodeAhead's, beside the neighbours'; the old name still
// reaches its quick picture (ForegroundLoader::quickPreview).
using ForegroundLoader = DecodeAhead;
