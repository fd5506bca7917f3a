// The page's files, generated into the build tree from the page file list.
#pragma once

#include "src/shell/asset_table.h"

namespace lumorel::embedded {

shell::AssetTable page_assets();

}  // namespace lumorel::embedded
