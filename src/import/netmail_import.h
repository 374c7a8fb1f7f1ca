// Tossing the netmail addressed to this system into the netmail board.
#pragma once

namespace truvel {

struct RunContext;

void importNetmail(RunContext& ctx);

}  // namespace truvel
