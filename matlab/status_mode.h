// The state mode: vantrix(6) reads the server's state record
// (channel/server_state.h), as `client --status` does: it opens no channel,
// takes no lock and posts nothing, so it never disturbs an exchange. It
// prints nothing; vantrix_status.m builds the struct from its outputs and
// prints the last:
//   [look, numbers, port, release, lastError, folder, live, labels, report] = vantrix(6)
// look: 0 a server runs (the rest holds its record), 1 no server runs, 2 a
// server runs that keeps no record, 3 its record could not be read whole,
// 4 a server of an earlier release runs (release names it where that can
// be told). folder: where the channel lives, where a server runs. live:
// the liveness line's words (LivenessText), 1x0 where the record tells no
// look. labels: the causes' words of `client --status` (BrokenCauseName),
// in BrokenCause's order, each ended by a newline. report: the lines
// `client --status` prints for the same record (DescribeStatus), made at
// this look, so one text serves both.
// numbers: a 1x19 row, in the order of the positions in contract.h. The texts are
// rows of character codes (char() makes them text), 1x0 when empty. Only
// MATLAB's double arrays: the Windows builds need no new import.
#pragma once

#include <cstdint>

#include "matlab/contract.h"
#include "matlab/mex_api.h"

// vantrix(6) and nothing else: a 1x1 double that truncates to 6. Every
// other call with 6 stays the error it always was.
bool IsStatusCall(int nrhs, const mxArray* prhs[], std::int32_t mode);
void RunStatusCall(int nlhs, mxArray* plhs[]);
