// Scanning the netmail board's waiting messages out to the netmail directory.
#pragma once

namespace truvel {

struct RunContext;

void exportNetmail(RunContext& ctx);

}  // namespace truvel
