#pragma once
// velmora-balance --batch: every motion of a folder or a list balanced with one robot and the
// same settings on N worker threads, each with a balancer of its own (the plug-in's hook runs
// on the GUI thread alone, so a batch configures the balancer as the hook does, through
// balancer/BalancerSettings.h). The clips, their files and each clip's run are the ones of
// python3 -m velmora.batch (job/ClipBatch.h), and so are the tables it makes of them
// (job/DatasetTable.h). Per clip, in --output-dir: <name>-balanced.csv and
// <name>-balanced.json (<name>-check.json alone with --check), each clip's files committed
// together; a clip whose results are of the same inputs and settings (their fingerprint) is
// kept unless --force. A clip that fails is reported and skipped; the batch goes on. At the
// end: the counts per verdict, the distributions and the worst clips; --json, --metrics and
// --report (the dataset page, with a report of each of the worst --clip-reports clips).
#include <ostream>
#include "apps/velmora-balance/Options.h"

namespace vlm::apps {

// The robot is read once, before any clip; every clip balances a copy of its model. A clip's
// files are committed (flushed to disk, then renamed into place) on committing threads while
// its worker goes on to the next clip; the clip counts as balanced once they are in place.
//
// Exit status: 0 every clip balanced (or up to date), 1 a clip failed, 2 bad options, a robot
// that cannot be loaded, clips that would write the same files or an unreadable list, 3 with
// --strict when a clip did not pass (infeasible, a warning that fails a run; under --check
// anything but feasible).
int runBatch(const BalanceOptions& options, std::ostream& report);

}  // namespace vlm::apps
