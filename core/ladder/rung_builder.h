#pragma once

// A rung from its main line as importers find it: parts in series, each one element or a
// group of parallel legs, then the outputs in the terminal column. Used by the LDmicro and
// PLCopen conversions, so both lay out branches the same way.

#include "core/model/project.h"

#include <vector>

namespace kivo {

// One part of the main line: a single leg is a series of elements on the main lane; two or
// more legs are a parallel group as wide as its longest leg, the first on the main lane.
using RungPart = std::vector<std::vector<LadderElement>>;

LadderRung rung_from_parts(const std::vector<RungPart>& parts,
                           const std::vector<LadderElement>& outputs);

} // namespace kivo
