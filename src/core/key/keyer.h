// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/key/edges.h"
#include "core/key/softkey.h"

/// The keyer a composite is keyed with, and its settings: the key-colour rule with its edges (the
/// default: the rule with hard edges, as the window has always keyed), or the soft keyer.
struct Keyer {
    enum class Kind { Rule, Soft };
    Kind kind = Kind::Rule;
    Edges::Settings edges; ///< the rule's
    Soft::Settings soft; ///< the soft keyer's

    bool isSoft() const { return kind == Kind::Soft; }
    bool operator==(const Keyer &o) const { return kind == o.kind && edges == o.edges && soft == o.soft; }
    bool operator!=(const Keyer &o) const { return !(*this == o); }
};
