// Tossing one echo area's directory into its board.
#pragma once

#include <string>

namespace truvel {

struct RunContext;
struct AreaEntry;

// Points netDir and netBoard at the area; shared with the area's export.
void selectArea(RunContext& ctx, const AreaEntry& area, std::string& tag);

void importArea(RunContext& ctx, const AreaEntry& area);

}  // namespace truvel
