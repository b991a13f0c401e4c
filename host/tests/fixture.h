#pragma once
// The asset table compiled from tests/fixtures/dist.

#include "host/assets.h"

namespace larkspan::host {
AssetTable fixture_assets();
}  // namespace larkspan::host
