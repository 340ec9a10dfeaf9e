#pragma once
// velmora-balance --batch: every motion of a folder or a list balanced with one robot and the
// same settings on N worker threads, each with a balancer of its own (the plug-in's hook runs
// on the GUI thread alone, so a batch configures the balancer as the hook does, through
// balancer/BalancerSettings.h). The clips, their files and each clip's run are the ones of
// python3 -m velmora.batch (job/ClipBatch.h). Per clip, in --output-dir: <name>-balanced.csv
// and <name>-balanced.json (and <name>.html with --report, with an index.html), each clip's
// files committed together; a clip whose CSV is newer than its motion is skipped unless
// --force. A clip that fails is reported and skipped; the batch goes on.
#include <ostream>
#include "apps/velmora-balance/Options.h"

namespace vlm::apps {

// The robot is read once, before any clip; every clip balances a copy of its model. A clip's
// files are committed (flushed to disk, then renamed into place) on committing threads while
// its worker goes on to the next clip; the clip counts as balanced once they are in place.
//
// Exit status: 0 every clip balanced (or up to date), 1 a clip failed, 2 bad options, a robot
// that cannot be loaded or an unreadable list, 3 with --strict when a clip has a warning.
int runBatch(const BalanceOptions& options, std::ostream& report);

}  // namespace vlm::apps
