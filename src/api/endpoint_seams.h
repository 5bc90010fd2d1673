// Stand-in for the two endpoint routes until their database handlers land:
// answers 500 with {"code":1,"msg":"database access is not built yet"}.
// It never pretends to query. Delete with endpoint_seams.cpp once
// listEndpoints and getEndpoint are wired in main.
#pragma once

#include "api/context.h"

Handler endpointsNotBuilt();
