%VANTRIX  Post requests to the LCD controller's server and fetch its replies.
%   This file holds the help text only: the compiled module beside it
%   (vantrix.mexw64, vantrix.mexw32 or, in Octave, vantrix.mex) is what
%   runs. Most code needs only VANTRIX_EXCHANGE, which posts a request,
%   waits for the controller's answer and raises an error with an
%   identifier when something goes wrong, and VANTRIX_REQUEST, which builds
%   a valid request:
%
%      answer = vantrix_exchange(vantrix_request(17, 65))   % [66] from the emulator
%
%   Usage
%      R = VANTRIX(1, REQUEST)         posts REQUEST to the server
%      [R, ROW, ANSWERED] = VANTRIX(2) fetches what the server's block holds
%      R = VANTRIX(3)                  asks the server to shut down
%      VANTRIX(4)                      prints the version banner
%      [S, ANSWER, TICKET] = VANTRIX(5, REQUEST)
%      [S, ANSWER, TICKET] = VANTRIX(5, REQUEST, TICKET)
%                                      the whole exchange, in slices
%      [L, NUMBERS, PORT, RELEASE, ERR, ..., TEXT] = VANTRIX(6)
%                                      the server's state record, read
%                                      without a lock (VANTRIX_STATUS)
%
%   REQUEST has 4 to 131 elements: the command (17: a one-byte answer; 18:
%   a long answer), the number N of payload values, N payload values and
%   the checksum, the sum of the other elements modulo 256. Every value is
%   0 to 255; values are truncated toward zero.
%
%   The result R:
%      0  done (mode 1: posted; mode 2: the block's package was fetched)
%      1  failed; the module printed why ("StartClient() failed." means no
%         server is running)
%      2  mode 1 only: the server is not ready (it is working on another
%         request, or shutting down); nothing was posted
%      4  mode 4: the banner was printed
%
%   ROW is the reply's payload: the controller's byte for command 17; for
%   command 18 the three head bytes, the data and the checksum byte. It is
%   empty when the package fails the reply test.
%
%   ANSWERED is 1 when the block holds what the server stored (a reply, the
%   empty package of a failed exchange, or the start state) and 0 while it
%   still holds a request; 0 for the other modes and for a failed call.
%   Until the server has replied, a receive returns the request itself, and
%   a short request passes the reply test: only ANSWERED tells the request
%   from the answer. The raw loop done right:
%
%      r = vantrix(1, [17 1 65 83]);       % 0: posted; 2: not ready, try later
%      answered = 0;
%      t = tic;
%      while r == 0 && ~answered && toc(t) < 10
%         [r, row, answered] = vantrix(2);
%      end
%      % answered 1: row is the controller's answer ([66] from the
%      % emulator), or empty when the answer failed the reply test
%
%   The exchange mode, VANTRIX(5, REQUEST), does in one call what the loop
%   above does, and more: it checks REQUEST as mode 1 does, and besides
%   refuses values that are not whole numbers and matrices (mode 1
%   truncates and reads in column order); it waits up to 50 ms for the
%   server to be ready, posts the request with an identity of its own and
%   word that its reply is awaited, and waits for the reply that the server
%   stores under that identity, all within 0.1 s. It prints nothing.
%   S says what happened:
%      0  ANSWER is the answer to this request (the payload, as ROW above)
%      1  a channel operation failed (TICKET is not 0 when the request was
%         posted: go on with it)
%      2  the server was not ready within the call: nothing was posted
%      3  posted, not answered yet: call VANTRIX(5, REQUEST, TICKET) again
%      4  the answer fails the reply test (a silent or faulty controller)
%      5  no server is running
%      6  the answer was lost before it was fetched (another program
%         posted over it, or the server was restarted meanwhile); the
%         request may have reached the controller
%      7  the server is shutting down: nothing was posted
%      8  the request breaks a rule: TICKET says which (1 the call, 2 not a
%         full double array, 3 too long, 4 too short, 5 the length element,
%         6 the command, 7 a value outside 0 to 255, 8 a value that is not
%         whole, 9 the checksum, 10 a matrix); nothing was posted
%      9  the server is of an earlier release, which does not hand back a
%         request's identity: nothing was posted
%   A fourth output, WHY, is the server's word for the error a caller
%   raises, as character codes (char(WHY)), empty when it has none: for S 4,
%   the cause of this request's broken answer, its fix and the iteration
%   the server's console names; for a post given up (a TICKET and 0 after
%   it), whether the server is working on it or stopped or hung.
%   TICKET is the number of the post in this session, from which its
%   identity is made; the caller carries it from call to call. Between
%   two calls MATLAB serves Ctrl-C. Several sessions exchanging on one
%   server each get their own answers: a session that finds another's
%   answer not yet fetched waits for that fetch (40 ms at most) before it
%   posts. VANTRIX_EXCHANGE is this loop with its errors.
%
%   The module never raises an error. Of a call it keeps for the next only
%   the count of its posts and the random start of their identities; on
%   Linux it keeps its mappings of the channel's objects between
%   calls, used only while each name still names the same object, so that a
%   missing or restarted server is seen at the very next call. The classic
%   modes share the server's one block: another session that posts between
%   the server's reply and this session's mode 2 fetch replaces the reply
%   (ANSWERED then shows that session's request or answer); the exchange
%   mode is not fooled so.
%
%   The state mode, VANTRIX(6), reads the server's state record (which
%   the server alone writes) and prints nothing: L is 0 when a server runs,
%   1 when none does, 2 for a server that keeps no record (an earlier
%   release); NUMBERS, PORT, RELEASE and ERR are what VANTRIX_STATUS turns
%   into its struct, with four outputs more: the channel's folder, the
%   liveness line's words ("yes, last looked 12 ms ago"), the causes'
%   labels, and TEXT, the ninth: the lines the console client's --status
%   prints for the same record, as character codes (char(TEXT)), which
%   VANTRIX_STATUS prints. It takes no lock and posts nothing.
%
%   Example
%      vantrix(4);                               % the banner
%      answer = vantrix_exchange([18 2 200 100 64])
%
%   See also VANTRIX_EXCHANGE, VANTRIX_REQUEST, VANTRIX_STATUS.
