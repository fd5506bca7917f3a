// The user's data stays owner-only: at every start, the application-data folders and the
// key file are made private again, whatever mode an older build or another program left
// on them.
#pragma once

#include "src/main/data_dir.h"

namespace lumorel::app {

// The application-data directory and its folder "lumorel" made 0700, the key file ".key"
// and the store's files in it (the store file, its shards, change journals, temporary and
// corrupt copies: every "store.json*") 0600 (nothing is followed through a link, and what
// is missing is left missing).
// False, after one line on standard error, when a mode could not be set.
bool keep_data_private(const HostPaths& paths);

}  // namespace lumorel::app
