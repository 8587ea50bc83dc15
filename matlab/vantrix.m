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
%   The module never raises an error and keeps nothing between calls. The
%   server's block holds one package: another session that posts between
%   the server's reply and this session's fetch replaces the reply.
%
%   Example
%      vantrix(4);                               % the banner
%      answer = vantrix_exchange([18 2 200 100 64])
%
%   See also VANTRIX_EXCHANGE, VANTRIX_REQUEST.
