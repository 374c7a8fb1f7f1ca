// Scanning one echo area's waiting messages out to its directory.
#pragma once

namespace truvel {

struct RunContext;
struct AreaEntry;

void exportArea(RunContext& ctx, const AreaEntry& area);

}  // namespace truvel
