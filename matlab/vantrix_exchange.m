function answer = vantrix_exchange(request, varargin)
%VANTRIX_EXCHANGE  Send a request to the LCD controller and return its answer.
%   ANSWER = VANTRIX_EXCHANGE(REQUEST) posts REQUEST to the vantrix server,
%   waits until the server has stored the controller's answer to it and
%   returns that answer as a row of doubles: the controller's byte for
%   command 17; for command 18 the three head bytes, the data bytes and the
%   checksum byte (the closing byte is left out).
%
%   ANSWER = VANTRIX_EXCHANGE(REQUEST, 'Timeout', SECONDS) waits at most
%   SECONDS (default 10) for the server to take the request, and then at
%   most SECONDS for the answer; it returns within a millisecond or two of
%   that time (more only when the machine keeps MATLAB off the processor).
%   The name is matched without regard to case.
%
%   REQUEST is a valid request, [command, N, N payload values, checksum],
%   as VANTRIX_REQUEST builds it: a real row or column of whole numbers, of
%   any numeric type. The module checks it before anything is posted. The
%   whole exchange runs in calls of VANTRIX(5, ...) of at most 0.1 s each,
%   so Ctrl-C stops a wait at once; nothing is printed on the way.
%
%   The answer returned is always the answer to this call's own request,
%   also while other MATLAB sessions exchange on the same server.
%
%   Errors (identifier: what happened):
%      vantrix:badRequest  the request breaks a rule (command 17 or 18,
%                          length element, whole values 0 to 255, checksum),
%                          or the call is wrong (a bad option or time-out
%                          value); nothing was posted.
%      vantrix:noServer    no server is running (at once, without waiting),
%                          the server went away while the answer was
%                          awaited, or the server is of an earlier release.
%      vantrix:notReady    the server still worked on other requests (of
%                          another MATLAB session, say) when the time-out
%                          ran out, or it was shutting down and refused the
%                          post; nothing was posted.
%      vantrix:timeout     the request was posted, but the server stored no
%                          answer in time: it is stuck or was stopped, or
%                          the controller is slower than SECONDS (a silent
%                          one gives vantrix:badReply when SECONDS exceeds
%                          the server's late bound). The message tells
%                          which: the server is working on the request
%                          (raise SECONDS, or the server's --answer-ms), or
%                          it has not looked at the channel for longer
%                          than it ever goes without (restart it). The
%                          answer the server stores later goes to no one.
%      vantrix:badReply    the server stored an answer that fails the reply
%                          test: the controller stayed silent, answered in
%                          part or too late, sent a wrong checksum or more
%                          than 124 data bytes. The message names the
%                          cause, the fix, and the iteration the server's
%                          console names it under (after "Cause:").
%      vantrix:lost        the answer was lost before this session fetched
%                          it: a program posted with VANTRIX(1, ...) or the
%                          console client in between, this session was held
%                          up too long, or the server was restarted while
%                          the answer was awaited. The request may have
%                          reached the controller: repeat it if that is
%                          safe.
%
%   The server waits for a late answer up to its late bound (1 s, or its
%   --late-ms option) and drops it, so that it never becomes the answer to a
%   later request. That bound is the limit of what can be told apart: a
%   controller later than the bound, or line noise just before a short
%   answer (which has no checksum), cannot be told from an answer.
%
%   Example
%      answer = vantrix_exchange([17 1 65 83])                   % [66] from the emulator
%      answer = vantrix_exchange(vantrix_request(18, [200 100]), 'Timeout', 2);
%      try
%         vantrix_exchange(vantrix_request(17, 65));
%      catch err
%         disp(err.identifier)                                  % e.g. vantrix:noServer
%      end
%
%   See also VANTRIX_REQUEST, VANTRIX.

if nargin < 1
  error('vantrix:badRequest', ...
        'vantrix_exchange needs a request: vantrix_exchange(request) or vantrix_exchange(request, ''Timeout'', seconds).');
end
timeout = 10;
if ~isempty(varargin)
  timeout = parse_timeout(varargin);
end
% The module reads real parts only: an imaginary part is refused here.
if ~isreal(request)
  refuse_shape();
end
started = tic;
c = vantrix_contract();
if timeout >= c.sliceMs / 1000
  [status, answer, ticket, why] = vantrix(c.mode.exchange, request);
else
  [status, answer, ticket, why] = vantrix(c.mode.exchange, request, 0, slice_ms(timeout, c));
end
if status ~= c.exchange.answered
  answer = go_on(request, timeout, status, ticket, why, started, c);
end
end

% A call's slice in whole ms: what is left of the time-out, at most the
% module's slice.
function ms = slice_ms(left, c)
ms = min(c.sliceMs, max(1, ceil(left * 1000)));
end

% Calls vantrix(5, request, ticket, slice) slice after slice until the
% exchange has an outcome (the codes C names, vantrix_contract). The wait
% for the server starts with the first call, the wait for the answer with
% the call that posted. WHY is the module's word from the server on the
% last call's outcome (codes; empty when none).
function answer = go_on(request, timeout, status, ticket, why, started, c)
s = c.exchange;
posted = [];
call_started = started;
while true
  if status == s.pending || (status == s.failed && ticket ~= 0)
    if isempty(posted)
      posted = call_started;
    end
    left = timeout - toc(posted);
    if left <= 0
      % Given up: the answer stored later holds no other post off. The
      % call also tells whether the server is at work or stopped.
      [gave_up, none, no_ticket, why] = vantrix(c.mode.exchange, request, ticket, 0);
      if ~isempty(why)
        error('vantrix:timeout', ...
              'No answer to the request (command %d, length %d) was stored within %g s. %s', ...
              request(1), request(2), timeout, char(why));
      end
      error('vantrix:timeout', ...
            ['No answer to the request (command %d, length %d) was stored within %g s: ' ...
             'the server took the request but did not store an answer in time, so it is ' ...
             'stuck or was stopped, or the controller is slower than the time-out. Look at ' ...
             'the server''s console, and start it again if it does not answer.'], ...
            request(1), request(2), timeout);
    end
  elseif status == s.notPosted
    left = timeout - toc(started);
    if left <= 0
      error('vantrix:notReady', ...
            ['The server was still busy (another session''s request, or shutting down) ' ...
             'after %g s; nothing was posted. Try again, or give a longer ''Timeout''.'], ...
            timeout);
    end
  elseif status == s.badRequest
    request = convertible_request(request, ticket, c.rule);
    ticket = 0;
    left = max(timeout - toc(started), 0.001);
  else
    raise_outcome(status, request, ~isempty(posted), why, s);
  end
  call_started = tic;
  [status, answer, ticket, why] = vantrix(c.mode.exchange, request, ticket, slice_ms(left, c));
  if status == s.answered
    return;
  end
end
end

function raise_outcome(status, request, was_posted, why, s)
if status == s.badReply
  % The server's word on this request's own cause, where it has one.
  if ~isempty(why)
    error('vantrix:badReply', ...
          'The controller gave no valid answer to the request (command %d, length %d), %s', ...
          request(1), request(2), char(why));
  end
  error('vantrix:badReply', ...
        ['The controller gave no valid answer to the request (command %d, length %d); ' ...
         'the server''s console names the cause.'], request(1), request(2));
elseif status == s.noServer && was_posted
  error('vantrix:noServer', ...
        'The vantrix server went away while the answer was awaited. Start it again.');
elseif status == s.noServer
  error('vantrix:noServer', ...
        'No vantrix server is running. Start the server on the controller''s port, then try again.');
elseif status == s.lost
  error('vantrix:lost', ...
        ['The answer to the request (command %d, length %d) was lost before this ' ...
         'session fetched it: another program posted in between, this session was ' ...
         'held up too long, or the server was restarted meanwhile. The request may ' ...
         'have reached the controller; repeat it if that is safe.'], ...
        request(1), request(2));
elseif status == s.oldServer
  error('vantrix:noServer', ...
        ['The vantrix server running is of an earlier release (vantrix_status names it): ' ...
         'stop it with that release''s client, then start the server of this release.']);
elseif status == s.refused
  error('vantrix:notReady', ...
        'The server is shutting down and refused the request; nothing was posted. Start the server again.');
else
  error('vantrix:notReady', ...
        ['The server did not take the request: a channel operation failed. ' ...
         'Start the server again if this persists.']);
end
end

% A request the module refused. A numeric array of another class, or a
% sparse one, is taken as doubles and tried again; for any other the error
% says which rule it breaks (rule codes R as vantrix(5, ...) gives them).
function request = convertible_request(request, rule, r)
if rule == r.notDouble && isnumeric(request)
  request = double(full(request));
  return;
end
if rule == r.notDouble || rule == r.tooLong || rule == r.tooShort || rule == r.matrix
  refuse_shape();
end
values = double(request(:)');
% The command and the payload values are vantrix_request's to explain; the
% length element and the checksum must then match what it builds.
built = vantrix_request(values(1), values(3:end - 1));
if values(2) ~= built(2)
  error('vantrix:badRequest', ...
        'Element 2 (the length) is %s, but the request has %d payload values.', ...
        num2str(values(2)), built(2));
end
if values(end) ~= built(end)
  error('vantrix:badRequest', ...
        ['The checksum (the last element) is %s; the sum of the other elements ' ...
         'modulo 256 is %d.'], num2str(values(end)), built(end));
end
refuse_shape();
end

function refuse_shape()
error('vantrix:badRequest', ...
      ['A request is a real row of 4 to 131 elements: command, length, 1 to 128 ' ...
       'payload values, checksum. vantrix_request builds one.']);
end

function timeout = parse_timeout(options)
if mod(numel(options), 2) ~= 0
  error('vantrix:badRequest', ...
        'Options come in pairs: vantrix_exchange(request, ''Timeout'', seconds).');
end
for k = 1:2:numel(options)
  name = options{k};
  if ~((ischar(name) && size(name, 1) <= 1) || (isstring(name) && isscalar(name))) || ...
      ~strcmpi(char(name), 'Timeout')
    error('vantrix:badRequest', ...
          'The only option of vantrix_exchange is ''Timeout'' (in seconds).');
  end
  value = options{k + 1};
  if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || ~(value > 0) || ...
      ~isfinite(value)
    error('vantrix:badRequest', ...
          'The time-out must be a positive, finite number of seconds.');
  end
  timeout = double(value);
end
end
